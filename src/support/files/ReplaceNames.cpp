/*
 * Builds the names that writers give their temps, claims, kept saves and partials, and reads such
 * names back into a kind and a writer. The constructors settle the folder, the stem and the form
 * once; the builder methods then join a stem, hex digits, the writer's text and an ending, and
 * parse takes the same pieces apart, so a change to one side needs the same change on the other. A
 * writer's text comes from hostTag, the process id and startTagOf by way of thisProcess, and
 * writerNamed reverses textOf. None of those files is created or opened here.
 */
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <random>

#include "support/files/FileHandles.h"
#include "support/files/ReplaceProtocol.h"
#include "support/hash/Sha256.h"
#include "support/platform/Platform.h"

namespace vesperline::files {

namespace {

constexpr std::size_t HEX_DIGITS = 16;
constexpr std::size_t HOST_TAG_DIGITS = 8;
constexpr std::size_t PID_DIGITS = 10;  // a 32-bit process id
constexpr std::size_t START_TAG_DIGITS = 8;
constexpr std::size_t CUT_MARK_DIGITS = 8;
constexpr std::string_view TEMP_END = ".tmp";
constexpr std::string_view CLAIM_INFIX = ".claim-";
constexpr std::string_view CLAIM_COPY_INFIX = ".claim.";
constexpr std::string_view KEPT_INFIX = ".another-programs-save-";
constexpr std::string_view PARTIAL_END = ".partial";
constexpr std::size_t PARTIAL_TAG_DIGITS = 8;

// The sum is 7 + 16 + 1 + 8 + 1 + 10 + 1 + 8 + 4 = 56. stemWithin reserves that much, so a longer
// infix or tag stops the build here until the constant follows.
static_assert(ReplaceNames::LONGEST_ADDITION == CLAIM_COPY_INFIX.size() + HEX_DIGITS + 1 + HOST_TAG_DIGITS + 1 +
                                                    PID_DIGITS + 1 + START_TAG_DIGITS + TEMP_END.size());
static_assert(KEPT_INFIX.size() + HEX_DIGITS <= ReplaceNames::LONGEST_ADDITION);

std::string hex16(std::uint64_t value) {
  char digits[HEX_DIGITS + 1];
  // Zero padding keeps the width that parse counts on: 255 becomes 00000000000000ff.
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(value));
  return digits;
}

std::string versionTag(const FileSeen& version) { return hash::sha256Hex(version.bytes).substr(0, HEX_DIGITS); }

// The file's name as the stem of the protocol's names: itself where the longest addition
// fits beside it within `nameMax`, else its start (cut before a UTF-8 character, not
// inside one) and "~" and 8 hex digits of the whole name, so that two long names that
// start alike keep apart.
std::string stemWithin(const std::string& fileName, std::size_t nameMax) {
  // With a limit of 255, a name of up to 199 bytes stays whole. A longer one keeps at most 255 -
  // 56 - 9 = 190 bytes, and the 9-byte mark brings the stem back to 199.
  if (fileName.size() + ReplaceNames::LONGEST_ADDITION <= nameMax) return fileName;
  const std::size_t mark = 1 + CUT_MARK_DIGITS;
  // The comparison comes before the subtraction because the sizes are unsigned: a limit of 65 or
  // less would wrap round to a huge number. It gives 0 instead, and the stem is the mark alone.
  std::size_t keep = nameMax > ReplaceNames::LONGEST_ADDITION + mark ? nameMax - ReplaceNames::LONGEST_ADDITION - mark : 0;
  keep = std::min(keep, fileName.size());
  while (keep > 0 && (static_cast<unsigned char>(fileName[keep]) & 0xC0) == 0x80) --keep;
  return fileName.substr(0, keep) + "~" + hash::sha256Hex(fileName).substr(0, CUT_MARK_DIGITS);
}

}  // namespace

// The computer id of the per-user folder would not do: a copied folder brings the id of
// the computer it came from. The pid namespace goes in too: a container that keeps the
// host's name and machine id counts its processes apart, and a process id read in one
// namespace names another process, or none, in the next.
const std::string& hostTag() {
  static const std::string tag = [] {
    char host[256] = {};
    // The call is offered one byte less than the buffer holds, so the last zero still ends a name
    // that fills it.
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    std::string seed(host);
    for (const char* idFile : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
      try {
        // The read finishes before anything is appended, so a failed one leaves the seed as it
        // was. The first file that can be read ends the loop.
        seed += '\n' + readFile(idFile, 4096);
        break;
      } catch (const FileError&) {
        // the next place, else the host name alone
      }
    }
    if (const auto space = platform::pidNamespace()) seed += '\n' + *space;
    return hash::sha256Hex(seed).substr(0, HOST_TAG_DIGITS);
  }();
  return tag;
}

ReplaceNames::ReplaceNames(const std::filesystem::path& target, std::string_view tempPrefix)
    : ReplaceNames(target, tempPrefix, nameLimitOf(target.parent_path())) {}

ReplaceNames::ReplaceNames(const std::filesystem::path& target, std::string_view tempPrefix, std::size_t nameMax)
    : ReplaceNames(target, tempPrefix, nameMax, tempPrefix.empty() ? Form::BESIDE_FILE : Form::TEMPS) {}

// tempStem_ is built from stem_, so the class must go on declaring stem_ first: members are
// initialised in the order of declaration.
ReplaceNames::ReplaceNames(const std::filesystem::path& target, std::string_view tempPrefix, std::size_t nameMax,
                           Form form)
    : folder_(target.parent_path()),
      fileName_(target.filename().string()),
      stem_(stemWithin(fileName_, nameMax)),
      tempStem_(tempPrefix.empty() ? stem_ + "." : std::string(tempPrefix)),
      form_(form) {}

// Joining the prefix to the folder makes the folder the parent path the constructor takes. The
// prefix must not be empty, as an empty one selects the form for names beside a file.
ReplaceNames ReplaceNames::tempsIn(const std::filesystem::path& folder, std::string_view prefix) {
  return ReplaceNames(folder / std::string(prefix), prefix);
}

ReplaceNames ReplaceNames::partialsIn(const std::filesystem::path& folder, std::string_view prefix) {
  // Never cut: the name is the one earlier builds read.
  return ReplaceNames(folder / std::string(prefix), prefix, SIZE_MAX, Form::PARTIALS);
}

std::filesystem::path ReplaceNames::in(const std::string& name) const { return folder_ / name; }

std::optional<std::string> ReplaceNames::startTagOf(std::int64_t pid) {
  const auto start = platform::processStart(pid);
  if (!start) return std::nullopt;
  return hash::sha256Hex(*start).substr(0, START_TAG_DIGITS);
}

Writer ReplaceNames::thisProcess() {
  // Asked once per thread and process: a forked child asks again.
  thread_local std::int64_t askedFor = 0;
  thread_local std::string start;
  const std::int64_t pid = platform::processId();
  // The starting 0 differs from the process's id, so the first call asks. The id is stored last:
  // if the lookup throws, the next call asks again.
  if (askedFor != pid) {
    start = startTagOf(pid).value_or("");
    askedFor = pid;
  }
  return Writer{hostTag(), pid, start};
}

std::string ReplaceNames::thisWriter() { return textOf(thisProcess()); }

std::string ReplaceNames::textOf(const Writer& writer) {
  return writer.host + "-" + std::to_string(writer.pid) + (writer.start.empty() ? "" : "-" + writer.start);
}

std::optional<Writer> ReplaceNames::writerNamed(std::string_view text) {
  // Ten characters are the least: eight of host tag, a dash and one digit.
  // "0a1b2c3d-4711-9f8e7d6c" splits into the host tag, 4711 and the start tag 9f8e7d6c.
  if (text.size() < HOST_TAG_DIGITS + 2 || text[HOST_TAG_DIGITS] != '-') return std::nullopt;
  const std::string_view host = text.substr(0, HOST_TAG_DIGITS);
  std::string_view pid = text.substr(HOST_TAG_DIGITS + 1);
  std::string_view start;
  if (const auto dash = pid.find('-'); dash != std::string_view::npos) {
    start = pid.substr(dash + 1);
    pid = pid.substr(0, dash);
    // A second dash promises a full start tag, so "0a1b2c3d-4711-" is refused rather than read as
    // a writer without one.
    if (!hash::isLowerHex(start, START_TAG_DIGITS)) return std::nullopt;
  }
  if (!hash::isLowerHex(host, HOST_TAG_DIGITS) || pid.empty() || pid.size() > PID_DIGITS ||
      pid.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  // The conversion cannot overflow: at most ten decimal digits are left, and 9999999999 fits in 64
  // bits.
  return Writer{std::string(host), std::stoll(std::string(pid)), std::string(start)};
}

std::uint64_t ReplaceNames::unique() {
  static std::atomic<std::uint64_t> counter{0};
  std::random_device random;
  // Two random draws fill the upper and lower halves. The counter and the process id are mixed in
  // so that repeated draws within one process still give different values.
  return (static_cast<std::uint64_t>(random()) << 32) ^ random() ^ (counter.fetch_add(1) << 20) ^
         static_cast<std::uint64_t>(::getpid());
}

std::filesystem::path ReplaceNames::temp(std::uint64_t unique) const {
  return in(tempStem_ + hex16(unique) + "." + thisWriter() + std::string(TEMP_END));
}

// The name holds no writer, so all who read the same bytes arrive at one path, where an exclusive
// link can let a single one through. A writer in the name would give each its own claim.
std::filesystem::path ReplaceNames::claim(const FileSeen& version) const {
  return in(stem_ + std::string(CLAIM_INFIX) + versionTag(version) + std::string(TEMP_END));
}

std::filesystem::path ReplaceNames::claimCopy(const FileSeen& version) const {
  return in(stem_ + std::string(CLAIM_COPY_INFIX) + versionTag(version) + "." + thisWriter() + std::string(TEMP_END));
}

std::filesystem::path ReplaceNames::keptSave(std::uint64_t unique) const {
  return in(stem_ + std::string(KEPT_INFIX) + hex16(unique));
}

// The tag goes in unchecked, and parse knows the name again only if it is exactly eight lower-case
// hex digits.
std::filesystem::path ReplaceNames::partial(std::string_view tag) const {
  return in(tempStem_ + std::string(tag) + "." + thisWriter() + std::string(PARTIAL_END));
}

std::optional<NamedFile> ReplaceNames::parse(std::string_view name) const {
  // "<digits hex><end>" or "<digits hex>.<writer><end>" after a stem: whether it is, and the
  // writer.
  const auto hexAndWriter = [](std::string_view rest, std::size_t digits,
                               std::string_view end) -> std::optional<std::optional<Writer>> {
    if (rest.size() < digits + end.size() || !rest.ends_with(end)) return std::nullopt;
    rest.remove_suffix(end.size());
    if (!hash::isLowerHex(rest.substr(0, digits), digits)) return std::nullopt;
    rest.remove_prefix(digits);
    // The outer optional is set and the inner one empty: the shape fits but names no writer. An
    // empty outer one means the name is not of this shape.
    if (rest.empty()) return std::optional<Writer>{};
    if (rest[0] != '.') return std::nullopt;
    const auto writer = writerNamed(rest.substr(1));
    if (!writer) return std::nullopt;
    return std::optional<Writer>{writer};
  };
  if (form_ == Form::PARTIALS) {
    if (!name.starts_with(tempStem_)) return std::nullopt;
    const auto parsed = hexAndWriter(name.substr(tempStem_.size()), PARTIAL_TAG_DIGITS, PARTIAL_END);
    if (!parsed) return std::nullopt;
    return NamedFile{NameKind::PARTIAL, *parsed};
  }
  if (form_ == Form::BESIDE_FILE) {
    // Compared with the whole file name, not the cut stem that the other names start with.
    if (name == fileName_ + std::string(TEMP_END)) return NamedFile{NameKind::FIXED_TEMP, std::nullopt};
    if (name.starts_with(stem_)) {
      const std::string_view rest = name.substr(stem_.size());
      if (rest.starts_with(CLAIM_INFIX)) {
        const std::string_view tail = rest.substr(CLAIM_INFIX.size());
        if (tail.size() == HEX_DIGITS + TEMP_END.size() && tail.ends_with(TEMP_END) &&
            hash::isLowerHex(tail.substr(0, HEX_DIGITS), HEX_DIGITS)) {
          return NamedFile{NameKind::CLAIM, std::nullopt};
        }
        return std::nullopt;
      }
      if (rest.starts_with(CLAIM_COPY_INFIX)) {
        const auto parsed = hexAndWriter(rest.substr(CLAIM_COPY_INFIX.size()), HEX_DIGITS, TEMP_END);
        // A copy is made with its writer's text, so one without a writer is not taken for ours.
        if (parsed && *parsed) return NamedFile{NameKind::CLAIM_COPY, *parsed};
        return std::nullopt;
      }
      if (rest.starts_with(KEPT_INFIX) && hash::isLowerHex(rest.substr(KEPT_INFIX.size()), HEX_DIGITS)) {
        return NamedFile{NameKind::KEPT_SAVE, std::nullopt};
      }
    }
  }
  // The temps form comes straight here. A kept-save name with a wrong tail also falls through to
  // this point and fails, since "another" does not start with 16 hex digits.
  if (!name.starts_with(tempStem_)) return std::nullopt;
  const auto parsed = hexAndWriter(name.substr(tempStem_.size()), HEX_DIGITS, TEMP_END);
  if (!parsed) return std::nullopt;
  if (!*parsed) return NamedFile{NameKind::UNNAMED_TEMP, std::nullopt};
  return NamedFile{NameKind::TEMP, *parsed};
}

std::optional<NamedFile> ReplaceNames::parseAnyTemp(std::string_view name) {
  if (!name.ends_with(TEMP_END)) return std::nullopt;
  std::string_view rest = name.substr(0, name.size() - TEMP_END.size());
  // A writer's text holds no dot, so the last dot is the one before it, whatever dots the prefix
  // has. In "p-0123456789abcdef.0a1b2c3d-4711.tmp" it stands at 18, and the digits are taken from
  // 2 to 17. A claim copy ends alike and so reads as a temp here too.
  const auto dot = rest.rfind('.');
  if (dot == std::string_view::npos || dot < HEX_DIGITS) return std::nullopt;
  const auto writer = writerNamed(rest.substr(dot + 1));
  if (!writer || !hash::isLowerHex(rest.substr(dot - HEX_DIGITS, HEX_DIGITS), HEX_DIGITS)) return std::nullopt;
  return NamedFile{NameKind::TEMP, writer};
}

}  // namespace vesperline::files
