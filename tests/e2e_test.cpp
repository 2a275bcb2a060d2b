// Runs one end-to-end case file against the varsmith binary:
//
//   e2e_test CASE-FILE
//
// A case file holds sections, each opened by a line "=== NAME". Lines before
// the first section are comments saying what the case shows.
//
//   === file     the settings file's bytes (no section: there is no file)
//   === env      the environment block, one entry per line, in order;
//                an empty line is an empty entry (no section: empty block)
//   === args     the arguments, one per line (no section: "settings.yml";
//                a section without lines: no argument at all)
//   === status   the expected exit status
//   === stderr   the expected messages, stamps left out (no section: none)
//   === result   the file's bytes afterwards, or the one line {{untouched}}
//                for "byte for byte and modification time as before"
//   === device   instead of a file, a terminal device: the bytes that
//                reading it gives before its end of file (text without
//                control characters); an argument {{device}} stands for its
//                path, and the result section is what the run wrote to it
//
// Every line of a section stands for its text and a line feed. Bytes that
// cannot be written as themselves are escaped: {{tab}}, {{cr}}, {{xHH}} (any
// byte, two hexadecimal digits); {{end}} closes a line that has no line feed
// after it. Any other "{{" is literal text.
//
// The status is a decimal number and nothing else. The run takes place in a
// fresh directory holding only settings.yml, which is also the file the
// result section describes. Every stderr line must
// start with a log stamp "YYYY/MM/DD HH:MM:SS ", except lines that begin with
// a blank: those continue the message above and carry none. Standard output
// must stay empty.
//
// The binary run is the one built beside the runner, unless the runner's own
// environment says otherwise (so the cases can check a binary built for
// another machine, run under an emulator):
//
//   VARSMITH_E2E_BINARY               the binary to run instead
//   VARSMITH_E2E_WRAPPER              a command, words split at blanks, that
//                                     runs the binary: "WRAPPER... BINARY ARGS"
//   VARSMITH_E2E_REVERSE_ENVIRONMENT  when "1", the block is handed over in
//                                     reverse order, for a wrapper that
//                                     reverses it on its way to the binary
//                                     (qemu-user does; it also keeps only the
//                                     last entry of a name, which on the
//                                     reversed block is the first, as the
//                                     binary itself would)
//
// A case that needs what the machine cannot give (a terminal device) exits
// with status 77, which CTest counts as skipped.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "drain_pipes.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSectionMark = "=== ";
constexpr std::string_view kUntouched = "{{untouched}}";
constexpr std::string_view kSettingsName = "settings.yml";
constexpr std::string_view kDevicePlaceholder = "{{device}}";
constexpr int kSkipped = 77;

// Sections by name, each a list of raw lines (escapes not yet applied).
using Sections = std::map<std::string, std::vector<std::string>>;

bool readCase(const fs::path& path, Sections& sections, std::string& problem) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    problem = "cannot open the case file";
    return false;
  }
  std::string line;
  std::vector<std::string>* current = nullptr;
  while (std::getline(in, line)) {
    if (line.starts_with(kSectionMark)) {
      const std::string name = line.substr(kSectionMark.size());
      if (sections.count(name) != 0) {
        problem = "section " + name + " twice";
        return false;
      }
      current = &sections[name];
      continue;
    }
    if (current != nullptr) current->push_back(line);
  }
  for (const auto& [name, lines] : sections) {
    static const char* const kKnown[] = {"file", "env", "args", "status", "stderr", "result", "device"};
    bool known = false;
    for (const char* k : kKnown) known = known || name == k;
    if (!known) {
      problem = "unknown section " + name;
      return false;
    }
  }
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One line with its escapes applied; endsLine is false after {{end}}.
std::string unescapeLine(const std::string& line, bool& endsLine, std::string& problem) {
  std::string bytes;
  endsLine = true;
  std::size_t at = 0;
  while (at < line.size()) {
    if (line.compare(at, 2, "{{") == 0) {
      const std::size_t close = line.find("}}", at + 2);
      const std::string name = close == std::string::npos ? "" : line.substr(at + 2, close - at - 2);
      if (name == "tab" || name == "cr") {
        bytes += name == "tab" ? '\t' : '\r';
        at = close + 2;
        continue;
      }
      if (name.size() == 3 && name[0] == 'x' && hexValue(name[1]) >= 0 && hexValue(name[2]) >= 0) {
        bytes += static_cast<char>(hexValue(name[1]) * 16 + hexValue(name[2]));
        at = close + 2;
        continue;
      }
      if (name == "end") {
        if (close + 2 != line.size()) problem = "{{end}} before the end of a line";
        endsLine = false;
        return bytes;
      }
    }
    bytes += line[at++];
  }
  return bytes;
}

std::string sectionBytes(const std::vector<std::string>& lines, std::string& problem) {
  std::string bytes;
  for (const std::string& line : lines) {
    bool endsLine = true;
    bytes += unescapeLine(line, endsLine, problem);
    if (endsLine) bytes += '\n';
  }
  return bytes;
}

std::vector<std::string> sectionEntries(const std::vector<std::string>& lines, std::string& problem) {
  std::vector<std::string> entries;
  for (const std::string& line : lines) {
    bool endsLine = true;
    entries.push_back(unescapeLine(line, endsLine, problem));
  }
  return entries;
}

// Bytes in the case-file notation, for failure reports.
std::string escaped(std::string_view bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    if (c == '\n') {
      text += "\n";
    } else if (c == '\t') {
      text += "{{tab}}";
    } else if (c == '\r') {
      text += "{{cr}}";
    } else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "{{x%02X}}", c);
      text += hex;
    } else {
      text += static_cast<char>(c);
    }
  }
  if (!bytes.empty() && bytes.back() != '\n') text += "{{end}}";
  return text;
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// How the binary is started: see the header.
struct Launch {
  std::string binary = VARSMITH_BINARY;
  std::vector<std::string> wrapper;
  bool reverseEnvironment = false;
};

Launch launchFromEnvironment() {
  Launch launch;
  if (const char* binary = std::getenv("VARSMITH_E2E_BINARY"); binary != nullptr && *binary != '\0') {
    launch.binary = binary;
  }
  if (const char* wrapper = std::getenv("VARSMITH_E2E_WRAPPER"); wrapper != nullptr) {
    std::istringstream words(wrapper);
    for (std::string word; words >> word;) launch.wrapper.push_back(word);
  }
  const char* reverse = std::getenv("VARSMITH_E2E_REVERSE_ENVIRONMENT");
  launch.reverseEnvironment = reverse != nullptr && std::string_view(reverse) == "1";
  return launch;
}

Outcome run(const Launch& launch, const fs::path& cwd, std::vector<std::string> args, std::vector<std::string> env) {
  Outcome outcome;
  int outPipe[2];
  int errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return outcome;
  if (launch.wrapper.empty()) {
    args.insert(args.begin(), "varsmith");
  } else {
    args.insert(args.begin(), launch.binary);
    args.insert(args.begin(), launch.wrapper.begin(), launch.wrapper.end());
  }
  if (launch.reverseEnvironment) std::reverse(env.begin(), env.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(outPipe[1], STDOUT_FILENO);
    ::dup2(errPipe[1], STDERR_FILENO);
    if (::chdir(cwd.c_str()) != 0) ::_exit(125);
    if (launch.wrapper.empty()) {
      ::execve(launch.binary.c_str(), argv.data(), envp.data());
    } else {
      // The wrapper is looked up in the runner's PATH, not in the case's block.
      ::execvpe(argv[0], argv.data(), envp.data());
    }
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (pid >= 0) varsmith::drainBoth(outPipe[0], errPipe[0], outcome.out, outcome.err);
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  if (pid < 0) return outcome;
  int waitStatus = 0;
  while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(waitStatus)) outcome.status = WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) outcome.status = 128 + WTERMSIG(waitStatus);
  return outcome;
}

// Standard error with the stamps checked against the expected lines and
// stripped; a line that should carry a stamp and does not is kept whole, so
// the comparison shows it.
std::string unstamped(const std::string& err, const std::vector<std::string>& expectedLines,
                      std::vector<std::string>& faults) {
  static const std::regex stamp(R"(^\d{4}/(0[1-9]|1[0-2])/(0[1-9]|[12]\d|3[01]) ([01]\d|2[0-3]):[0-5]\d:[0-5]\d )");
  std::string text;
  std::size_t index = 0;
  std::size_t at = 0;
  while (at < err.size()) {
    std::size_t end = err.find('\n', at);
    const bool hasBreak = end != std::string::npos;
    if (!hasBreak) end = err.size();
    std::string line = err.substr(at, end - at);
    at = end + 1;
    const bool continuation =
        index < expectedLines.size() && !expectedLines[index].empty() && expectedLines[index][0] == ' ';
    std::smatch found;
    if (!continuation) {
      if (std::regex_search(line, found, stamp)) {
        line = line.substr(static_cast<std::size_t>(found.length(0)));
      } else {
        faults.push_back("stderr line " + std::to_string(index + 1) + " has no log stamp");
      }
    } else if (std::regex_search(line, found, stamp)) {
      faults.push_back("stderr line " + std::to_string(index + 1) + " continues a message but has a stamp");
    }
    text += line;
    if (hasBreak) text += '\n';
    ++index;
  }
  return text;
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The whole line as a decimal number, or false.
bool readStatus(const std::string& line, int& status) {
  const char* const end = line.data() + line.size();
  const auto [stop, error] = std::from_chars(line.data(), end, status);
  return !line.empty() && error == std::errc() && stop == end;
}

// A pseudo-terminal whose other side this runner holds: what is written to
// the master is what reading the terminal gives, and what the run writes to
// the terminal is read back from the master. Canonical input without echo,
// signals or output processing: bytes pass unchanged, and an end-of-file
// character at the start of a line makes a read return nothing.
class Terminal {
 public:
  ~Terminal() {
    if (master_ >= 0) ::close(master_);
    if (terminal_ >= 0) ::close(terminal_);
  }

  // Opens the pair and offers `input`; an empty text on success, else why not.
  std::string open(std::string_view input) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) return std::string("posix_openpt: ") + std::strerror(errno);
    char name[128];
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof name) != 0) {
      return std::string("pseudo-terminal: ") + std::strerror(errno);
    }
    path_ = name;
    terminal_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_ < 0) return "open " + path_ + ": " + std::strerror(errno);
    termios modes{};
    if (::tcgetattr(terminal_, &modes) != 0) return std::string("tcgetattr: ") + std::strerror(errno);
    modes.c_iflag = 0;
    modes.c_oflag = 0;
    modes.c_lflag = ICANON;
    if (::tcsetattr(terminal_, TCSANOW, &modes) != 0) return std::string("tcsetattr: ") + std::strerror(errno);
    std::string offered(input);
    // A last line without a line feed needs an end-of-file character of its
    // own before the one that ends the input.
    if (!offered.empty() && offered.back() != '\n') offered += modes.c_cc[VEOF];
    offered += modes.c_cc[VEOF];
    if (::write(master_, offered.data(), offered.size()) != static_cast<ssize_t>(offered.size())) {
      return std::string("writing to the terminal: ") + std::strerror(errno);
    }
    return {};
  }

  const std::string& path() const { return path_; }

  // Once the run has ended: all it wrote to the terminal. Closing this
  // side's copy of the terminal leaves the master to read what is buffered
  // and then fail, so the read ends without waiting.
  std::string written() {
    ::close(terminal_);
    terminal_ = -1;
    std::string bytes;
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(master_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return bytes;
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
  }

 private:
  int master_ = -1;
  int terminal_ = -1;
  std::string path_;
};

int runCase(const Launch& launch, const fs::path& casePath) {
  Sections sections;
  std::string problem;
  if (!readCase(casePath, sections, problem)) {
    std::cerr << casePath.string() << ": " << problem << "\n";
    return 2;
  }
  auto section = [&](const char* name) -> const std::vector<std::string>* {
    const auto it = sections.find(name);
    return it == sections.end() ? nullptr : &it->second;
  };
  const auto* fileLines = section("file");
  const auto* deviceLines = section("device");
  const auto* resultLines = section("result");
  const auto* statusLines = section("status");
  int expectedStatus = -1;
  if (statusLines == nullptr || statusLines->size() != 1 || !readStatus((*statusLines)[0], expectedStatus)) {
    problem = "needs a status section of one line holding a decimal number";
  }
  if (fileLines != nullptr && deviceLines != nullptr) problem = "a file section and a device section";
  if ((fileLines != nullptr || deviceLines != nullptr) != (resultLines != nullptr)) {
    problem = "a file or device section needs a result section, and a result section one of them";
  }
  const std::string fileBytes = fileLines ? sectionBytes(*fileLines, problem) : "";
  const std::string deviceBytes = deviceLines ? sectionBytes(*deviceLines, problem) : "";
  const bool expectUntouched = resultLines && resultLines->size() == 1 && (*resultLines)[0] == kUntouched;
  if (expectUntouched && deviceLines) problem = "a device is never untouched: its result is what it received";
  const std::string resultBytes = resultLines && !expectUntouched ? sectionBytes(*resultLines, problem) : "";
  const std::vector<std::string> env = section("env") ? sectionEntries(*section("env"), problem)
                                                      : std::vector<std::string>{};
  std::vector<std::string> args = section("args") ? sectionEntries(*section("args"), problem)
                                                  : std::vector<std::string>{std::string(kSettingsName)};
  const std::vector<std::string> stderrLines = section("stderr") ? *section("stderr") : std::vector<std::string>{};
  const std::string expectedErr = sectionBytes(stderrLines, problem);
  if (!problem.empty()) {
    std::cerr << casePath.string() << ": " << problem << "\n";
    return 2;
  }
  Terminal terminal;
  if (deviceLines) {
    if (const std::string why = terminal.open(deviceBytes); !why.empty()) {
      std::cerr << casePath.string() << ": skipped, no terminal device: " << why << "\n";
      return kSkipped;
    }
    for (std::string& arg : args) {
      if (arg == kDevicePlaceholder) arg = terminal.path();
    }
  }

  std::string pattern = (fs::temp_directory_path() / "varsmith-e2e-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::cerr << "mkdtemp: " << std::strerror(errno) << "\n";
    return 2;
  }
  const fs::path dir = pattern;
  const fs::path settings = dir / kSettingsName;
  struct stat before {};
  if (fileLines) {
    std::ofstream(settings, std::ios::binary) << fileBytes;
    // An old time, so that any rewrite shows.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, settings.c_str(), old, 0);
    ::stat(settings.c_str(), &before);
  }

  const Outcome outcome = run(launch, dir, args, env);

  std::vector<std::string> faults;
  if (outcome.status != expectedStatus) {
    faults.push_back("exit status " + std::to_string(outcome.status) + ", expected " +
                     std::to_string(expectedStatus));
  }
  if (!outcome.out.empty()) faults.push_back("standard output not empty:\n" + escaped(outcome.out));
  const std::string err = unstamped(outcome.err, stderrLines, faults);
  if (err != expectedErr) {
    faults.push_back("stderr (stamps stripped):\n" + escaped(err) + "\n--- expected:\n" + escaped(expectedErr));
  }
  if (fileLines) {
    std::ifstream in(settings, std::ios::binary);
    std::ostringstream now;
    now << in.rdbuf();
    struct stat after {};
    ::stat(settings.c_str(), &after);
    if (expectUntouched) {
      if (now.str() != fileBytes) faults.push_back("the file changed:\n" + escaped(now.str()));
      if (!sameTime(after.st_mtim, before.st_mtim)) faults.push_back("the file's modification time changed");
    } else if (now.str() != resultBytes) {
      faults.push_back("resulting file:\n" + escaped(now.str()) + "\n--- expected:\n" + escaped(resultBytes));
    }
  }
  if (deviceLines) {
    const std::string received = terminal.written();
    if (received != resultBytes) {
      faults.push_back("the device received:\n" + escaped(received) + "\n--- expected:\n" + escaped(resultBytes));
    }
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);

  if (faults.empty()) return 0;
  std::cerr << casePath.string() << ":\n";
  for (const std::string& fault : faults) std::cerr << "* " << fault << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: e2e_test CASE-FILE\n";
    return 2;
  }
  return runCase(launchFromEnvironment(), argv[1]);
}
