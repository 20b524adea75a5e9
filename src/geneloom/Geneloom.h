#pragma once

// geneloom: a small, generic, elitist multi-objective genetic algorithm (non-dominated
// sorting with crowding distance, binary tournaments, uniform crossover, Gaussian
// mutation) with parallel evaluation. It knows nothing of what its genomes mean.
//
// The pieces, each in its own header:
//   dicewell/MersenneTwisterFast.h  the seeded random generator every draw comes from
//   Gene.h, Genome.h, Individual.h  alleles, genes, linear genomes, individuals, dominance
//   Population.h                    populations, Pareto ranking, crowding, elites
//   ParetoRanking.h                 the direct ranking Population uses where it applies
//   Breeding.h                      tournament, crossover, mutation, generational breeder
//   Evaluation.h                    the evaluator and initialiser a user supplies
//   Problem.h, ParallelEvaluation.h problems and evaluation on a worker pool
//   Stepper.h                       the generation cycle, with stop and pause
//   ChartPoint.h                    per-generation statistics record
//   Log.h                           where the library's log lines go
//
// A run: build a prototype Individual whose genome is a LinearGenome over DoubleGenes,
// a MultiObjectivePopulation (maxPopulationSize, maxNumberOfElites, elitist), an
// Initializer that fills it with clones of the prototype, an Evaluator, and a
// SimpleGenerationalBreeder(MultiObjectiveTournament, UniformCrossover, GaussianMutator),
// each operator with its own seeded MersenneTwisterFast; add them to an MTSimpleProblem,
// add the problem to a Stepper, set maxGenerations and call evolve. With the same seeds
// a run gives the same result whatever the thread count: every draw happens on the
// calling thread in a fixed order, and workers only evaluate. The breeder makes the next
// breeding's draws while the generation is evaluated (none depends on the ranking), and
// children reuse the individuals the last generation dropped.

#include "geneloom/Breeding.h"
#include "geneloom/Evaluation.h"
#include "geneloom/Gene.h"
#include "geneloom/Genome.h"
#include "geneloom/Individual.h"
#include "geneloom/Log.h"
#include "geneloom/ParallelEvaluation.h"
#include "geneloom/Population.h"
#include "geneloom/Problem.h"
#include "geneloom/Stepper.h"
#include "geneloom/WorkerPool.h"
#include "geneloom/dicewell/MersenneTwisterFast.h"
#include "geneloom/ChartPoint.h"
