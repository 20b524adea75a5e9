#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "optimizer/BinInfo.h"
#include "optimizer/TargetInstantTable.h"

namespace vesperline::optimizer {
namespace {

// Two words that belong together: a reader given one writer's first word and another's
// second would see them disagree.
struct Pair {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
};

Pair answerOf(std::int32_t target, std::int64_t epochSec) {
  const auto a = static_cast<std::uint64_t>(epochSec) * 1000003ULL + static_cast<std::uint64_t>(target);
  return Pair{a, ~a};
}

std::vector<BinRef> binsAt(std::initializer_list<std::int64_t> starts) {
  std::vector<BinRef> bins;
  for (const std::int64_t s : starts) {
    auto bin = std::make_shared<BinInfo>();
    bin->epochSec = s;
    bins.push_back(std::move(bin));
  }
  return bins;
}

TEST(TargetInstantTable, AnswersAreKeptByTargetAndInstantAndAKeyFallingOnATakenPlaceIsWorkedOutAgain) {
  struct Ask {
    std::int32_t target;
    std::int64_t epochSec;
    bool computed;
  };
  // Two places: three keys cannot all stay, and every answer is the key's own.
  TargetInstantTable<Pair> table(2);
  ASSERT_EQ(table.size(), 2u);
  // Sizes are powers of two within bounds.
  for (const auto& [asked, size] : {std::pair<std::size_t, std::size_t>{0, 2}, {3, 4}, {4096, 4096}, {5000, 8192},
                                    {std::size_t{1} << 30, TargetInstantTable<Pair>::MAX_ENTRIES}}) {
    EXPECT_EQ(TargetInstantTable<double>(asked).size(), size) << asked;
  }
  int computed = 0;
  const auto ask = [&](std::int32_t target, std::int64_t epochSec) {
    return table.get(target, epochSec, [&] {
      ++computed;
      return answerOf(target, epochSec);
    });
  };
  for (const Ask& a : {Ask{3, 1000, true}, Ask{3, 1000, false}, Ask{4, 1000, true}, Ask{3, 1001, true},
                       Ask{0, -5, true}}) {
    SCOPED_TRACE(testing::Message() << a.target << "@" << a.epochSec);
    const int before = computed;
    const Pair p = ask(a.target, a.epochSec);
    EXPECT_EQ(p.a, answerOf(a.target, a.epochSec).a);
    EXPECT_EQ(p.b, answerOf(a.target, a.epochSec).b);
    EXPECT_EQ(computed - before, a.computed ? 1 : 0);
  }
  // Whatever stays, every key asked again gets its own answer.
  for (std::int32_t t : {0, 3, 4}) {
    for (std::int64_t e : {-5, 1000, 1001}) EXPECT_EQ(ask(t, e).a, answerOf(t, e).a);
  }
}

TEST(TargetInstantTable, LaidOutByTheBinsTheKeysOfTheBinsTakeTheirPlacesByTargetAndTimeAndOthersByHash) {
  // Two nights of two 300-second bins each, the day between them in no bin; 3 targets
  // laid out, 2 places per target and bin (quanta of 256 s, 2 places each).
  const std::vector<BinRef> bins = binsAt({1000, 1300, 90000, 90300});
  TargetInstantTable<Pair> table(3, bins, 300, 2);
  // Bins 1000..1600 cover quanta 0..2 from the first bin, bins 90000..90600 quanta
  // 347..349: 6 quanta.
  EXPECT_EQ(table.size(), 3u * 6u * 2u);
  struct Case {
    std::int32_t target;
    std::int64_t epochSec;
    bool laidOut;
  };
  for (const Case& c : {Case{0, 1000, true}, Case{2, 1599, true}, Case{1, 90450, true}, Case{0, 999, false},
                        Case{0, 1800, false}, Case{1, 50000, false}, Case{2, 91200, false}, Case{3, 1000, false},
                        Case{-1, 1000, false}}) {
    SCOPED_TRACE(testing::Message() << c.target << "@" << c.epochSec);
    EXPECT_EQ(table.laidOut(c.target, c.epochSec), c.laidOut);
    EXPECT_EQ(table.get(c.target, c.epochSec, [&] { return answerOf(c.target, c.epochSec); }).a,
              answerOf(c.target, c.epochSec).a);
  }
  // Every key asked again, by layout or by hash, gets its own answer, not a neighbour's.
  for (std::int32_t t = -1; t <= 4; ++t) {
    for (std::int64_t e = 900; e < 1700; e += 7) {
      EXPECT_EQ(table.get(t, e, [&] { return answerOf(t, e); }).b, answerOf(t, e).b) << t << "@" << e;
    }
  }
  // A table whose layout would take more than MAX_ENTRIES places keeps its keys by hash.
  const TargetInstantTable<double> wide(TargetInstantTable<double>::MAX_ENTRIES, binsAt({0}), 300, 2);
  EXPECT_FALSE(wide.laidOut(0, 0));
}

TEST(TargetInstantTable, ThreadsFillingAndReadingOnePlaceAtOnceGetEveryKeysOwnAnswer) {
  // Few places for 64 keys asked by eight threads in different orders: places are
  // written while others read them, and no answer may mix two writers' words. By hash
  // alone, and laid out for two targets over one bin of the instants 0..7 (the other
  // targets' keys hashed onto the same four places).
  const TargetInstantTable<Pair> hashed(8);
  const TargetInstantTable<Pair> laidOut(2, binsAt({0}), 8, 2);
  ASSERT_EQ(laidOut.size(), 4u);
  for (const TargetInstantTable<Pair>* tablePtr : {&hashed, &laidOut}) {
    const TargetInstantTable<Pair>& table = *tablePtr;
    SCOPED_TRACE(tablePtr == &hashed ? "by hash" : "laid out");
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 4000;
    std::vector<int> wrong(THREADS, 0);
    std::vector<std::thread> threads;
    for (int k = 0; k < THREADS; ++k) {
      threads.emplace_back([&table, &wrong, k] {
        std::uint64_t x = 0x9e3779b97f4a7c15ULL * static_cast<std::uint64_t>(k + 1);
        for (int i = 0; i < ROUNDS; ++i) {
          x ^= x << 13;
          x ^= x >> 7;
          x ^= x << 17;
          const auto target = static_cast<std::int32_t>(x % 8);
          const auto epochSec = static_cast<std::int64_t>((x >> 8) % 8);
          const Pair p = table.get(target, epochSec, [&] { return answerOf(target, epochSec); });
          const Pair want = answerOf(target, epochSec);
          if (p.a != want.a || p.b != want.b) ++wrong[static_cast<std::size_t>(k)];
        }
      });
    }
    for (std::thread& t : threads) t.join();
    for (int k = 0; k < THREADS; ++k) EXPECT_EQ(wrong[static_cast<std::size_t>(k)], 0) << "thread " << k;
  }
}

}  // namespace
}  // namespace vesperline::optimizer
