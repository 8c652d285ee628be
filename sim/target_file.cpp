/*
 * Turns the text description of a simulated target into a TargetSpec that meets the preconditions
 * of sim::Target, or into an error text. The text runs through a one-shot parser line by line:
 * each statement adds to the spec being built, and mistakes are collected with their line numbers.
 * Only when no line failed does a second stage check what needs the whole text, such as call
 * targets and address ranges. The path-based loader puts a bounded file read in front of this and
 * prefixes the path to each reported line, while the built-in target takes the same route from a
 * text in the program.
 */
#include "sim/target_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <vector>

#include "platform/number_text.h"

namespace sim {

namespace {

// The words are views into the text, not copies. ParseLine and ParseStatement subtract data
// pointers to find where a word lies, so the result must keep pointing into the caller's buffer.
// Runs of blanks give no empty words, and a blank text gives an empty vector.
std::vector<std::string_view> SplitWords(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
        // After trailing blanks both indexes stand at the end of the text, and this test keeps an
        // empty word out.
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

// A carriage return is dropped only at the end, which lets text with CRLF line ends parse like
// text with plain LF. The result is still a view into the same buffer.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Holds the state of one parse. Nothing is reset between runs and a successful Parse moves the
// spec out, so each text needs a new Parser.
class Parser {
public:
    std::optional<TargetSpec> Parse(std::string_view text, std::string* error) {
        std::size_t pos = 0;
        // The bound is inclusive so that the text after the last newline counts as a line too. An
        // empty text thus makes one pass with an empty line and is then refused by Check for
        // declaring no file.
        while (pos <= text.size()) {
            std::size_t end = text.find('\n', pos);
            if (end == std::string_view::npos) end = text.size();
            ++lineNumber_;
            std::string_view line = text.substr(pos, end - pos);
            // The cut happens before any statement is looked at, so a # starts a comment anywhere,
            // even inside the value of a variable or a set.
            if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
            line = Trim(line);
            // A bad line is reported and the next one read, so that one pass names every mistake.
            if (!line.empty()) ParseLine(line);
            pos = end + 1;
        }
        // Check would misreport after a refused line: a function whose header failed is absent
        // from the spec, and every call to it would look unknown. So a failed parse reports either
        // the line mistakes or one mistake of the whole file, not both.
        if (lineErrors_.empty()) Check();
        if (!lineErrors_.empty() || !error_.empty()) {
            if (error) {
                error->clear();
                for (const std::string& lineError : lineErrors_) *error += (error->empty() ? "" : "\n") + lineError;
                if (lineErrors_.empty()) *error = error_;
            }
            return std::nullopt;
        }
        // A member is not moved implicitly on return; without the move the whole description would
        // be copied.
        return std::move(spec_);
    }

private:
    // Returns false so that a parse method can record the mistake and leave in one statement.
    // Parse ignores the result and goes on with the next line; ParseCodeLine uses it to drop a
    // line with a bad statement.
    bool Fail(const std::string& reason) {
        lineErrors_.push_back("line " + std::to_string(lineNumber_) + ": " + reason);
        return false;
    }

    // The position found here is stored in Function::file and in the keys of codeLineSeen_, so
    // files may only be appended, never reordered or removed, during a parse.
    std::optional<std::size_t> FileIndex(std::string_view name) const {
        for (std::size_t i = 0; i < spec_.files.size(); ++i)
            if (spec_.files[i].name == name) return i;
        return std::nullopt;
    }

    // Expects a trimmed, non-empty line, which guarantees a first word. A leading digit marks a
    // code line, which belongs to the function accepted last; anything else is told apart by its
    // keyword.
    bool ParseLine(std::string_view line) {
        const auto words = SplitWords(line);
        const std::string_view keyword = words[0];
        const bool codeLine = !keyword.empty() && keyword[0] >= '0' && keyword[0] <= '9';
        // The body of a function whose header was refused: its lines would only repeat that mistake.
        if (codeLine && inRefusedFunction_) return true;
        // Set for every function header in advance and cleared only once the header is accepted,
        // so each early return below leaves the body to be skipped. Any other keyword ends the
        // skipping.
        if (!codeLine) inRefusedFunction_ = keyword == "function";
        if (keyword == "file") return ParseFile(words);
        if (keyword == "variable") {
            if (words.size() < 3) return Fail("variable needs a name and a value");
            // The value is the rest of the line, so it may hold blanks.
            std::string_view value =
                Trim(line.substr(static_cast<std::size_t>(words[1].data() - line.data()) + words[1].size()));
            // For "variable speed  12 rpm" the second word starts at offset 9 and is 5 long, so
            // the value is cut from offset 14 and trimmed to "12 rpm".
            for (const auto& [name, old] : spec_.variables)
                if (name == words[1]) return Fail("variable " + std::string(words[1]) + " declared twice");
            spec_.variables.emplace_back(std::string(words[1]), std::string(value));
            return true;
        }
        // Repeating starts, entry, state or selection is no mistake; the last one wins.
        if (keyword == "starts") {
            if (words.size() != 2) return Fail("starts needs one variable");
            spec_.startsVariable = std::string(words[1]);
            return true;
        }
        if (keyword == "entry") {
            if (words.size() != 2) return Fail("entry needs one function");
            spec_.entryFunction = std::string(words[1]);
            return true;
        }
        if (keyword == "state") {
            if (words.size() != 2) return Fail("state needs one of down, stopped, running");
            if (words[1] == "down")
                spec_.initialState = RunState::kDown;
            else if (words[1] == "stopped")
                spec_.initialState = RunState::kStopped;
            else if (words[1] == "running")
                spec_.initialState = RunState::kRunning;
            else
                return Fail("state needs one of down, stopped, running");
            return true;
        }
        if (keyword == "selection") {
            int number = 0;
            if (words.size() != 3 || !platform::ParseInteger(words[2], &number) || number < 0)
                return Fail("selection needs a file name and a line");
            // The file name is only looked up in Check, so a selection may come before the file it
            // names.
            spec_.selection = std::make_pair(std::string(words[1]), number);
            return true;
        }
        if (keyword == "function") {
            if (words.size() != 3) return Fail("function needs a name and a file");
            // The lookup happens at once because the function stores an index, so a file must be
            // declared before its functions.
            const auto file = FileIndex(words[2]);
            if (!file) return Fail("unknown file " + std::string(words[2]));
            for (const Function& function : spec_.functions)
                if (function.name == words[1]) return Fail("function " + std::string(words[1]) + " defined twice");
            spec_.functions.push_back(Function{std::string(words[1]), *file, {}});
            inRefusedFunction_ = false;
            return true;
        }
        if (!keyword.empty() && keyword[0] >= '0' && keyword[0] <= '9') return ParseCodeLine(line);
        return Fail("unknown statement " + std::string(keyword));
    }

    bool ParseFile(const std::vector<std::string_view>& words) {
        // file NAME module MODULE base ADDRESS [lines N]
        if (words.size() != 6 && words.size() != 8) return Fail("file needs NAME module MODULE base ADDRESS [lines N]");
        SourceFile file;
        file.name = std::string(words[1]);
        if (words[2] != "module" || words[4] != "base") return Fail("file needs NAME module MODULE base ADDRESS");
        file.module = std::string(words[3]);
        if (!platform::ParseInteger(words[5], &file.base)) return Fail("bad base address " + std::string(words[5]));
        if (words.size() == 8) {
            // A count of 0 is refused here because 0 in the spec stands for "not given"; Check
            // then replaces it with the last line that holds code.
            if (words[6] != "lines" || !platform::ParseInteger(words[7], &file.lines) || file.lines < 1 ||
                file.lines > 1000000)
                return Fail("bad line count");
        }
        if (FileIndex(file.name)) return Fail("file " + file.name + " declared twice");
        // Both names must be unique: functions and the selection refer to a file by its name,
        // breakpoints by its module.
        for (const SourceFile& other : spec_.files)
            if (other.module == file.module) return Fail("module " + file.module + " declared twice");
        spec_.files.push_back(std::move(file));
        return true;
    }

    // Splits "12 add x 1; goto 10" into the number 12 and two statements. A number alone is a
    // valid line without effects. The line joins the function only after every part has passed.
    bool ParseCodeLine(std::string_view line) {
        if (spec_.functions.empty()) return Fail("code line outside a function");
        Function& function = spec_.functions.back();
        std::size_t split = 0;
        while (split < line.size() && line[split] >= '0' && line[split] <= '9') ++split;
        CodeLine code;
        if (!platform::ParseInteger(line.substr(0, split), &code.line) || code.line < 1 || code.line > 1000000)
            return Fail("bad line number");
        std::string_view rest = line.substr(split);
        // Refuses digits that run straight into other text, such as "12add x 1".
        if (!rest.empty() && rest[0] != ' ' && rest[0] != '\t') return Fail("bad line number");
        while (!Trim(rest).empty()) {
            // Every semicolon separates, so a set value cannot contain one. One trailing semicolon
            // is accepted because the loop ends when only blanks remain, but two in a row give an
            // empty piece and fail.
            const std::size_t semicolon = rest.find(';');
            const std::string_view piece = Trim(rest.substr(0, semicolon));
            rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
            if (piece.empty()) return Fail("empty statement");
            // Tested when a further statement follows, since only then is it known that the
            // previous one was not the last.
            if (!code.statements.empty()) {
                const auto last = code.statements.back().kind;
                if (last == Statement::Kind::kCall || last == Statement::Kind::kGoto ||
                    last == Statement::Kind::kReturn)
                    return Fail("call, goto and return must come last");
            }
            Statement statement;
            if (!ParseStatement(piece, &statement)) return false;
            code.statements.push_back(std::move(statement));
        }
        // The key is the file and the line, not the function: two functions of one file cannot
        // share a line, which lets a breakpoint's module and line name a single piece of code.
        if (!codeLineSeen_.insert({function.file, code.line}).second)
            return Fail("line " + std::to_string(code.line) + " of " + spec_.files[function.file].name +
                        " has code twice");
        function.lines.push_back(std::move(code));
        return true;
    }

    // Expects a trimmed, non-empty piece. It fills only the fields its verb uses and leaves the
    // others at their defaults; names of functions and goto lines are not verified until Check.
    bool ParseStatement(std::string_view piece, Statement* statement) {
        const auto words = SplitWords(piece);
        const std::string_view verb = words[0];
        if (verb == "set") {
            if (words.size() < 3) return Fail("set needs a variable and a value");
            statement->kind = Statement::Kind::kSet;
            statement->variable = std::string(words[1]);
            statement->value = std::string(
                Trim(piece.substr(static_cast<std::size_t>(words[1].data() - piece.data()) + words[1].size())));
            return true;
        }
        if (verb == "add" || verb == "min" || verb == "max") {
            if (words.size() != 3 || !platform::ParseInteger(words[2], &statement->number))
                return Fail(std::string(verb) + " needs a variable and a number");
            statement->kind = verb == "add"   ? Statement::Kind::kAdd
                              : verb == "min" ? Statement::Kind::kMin
                                              : Statement::Kind::kMax;
            statement->variable = std::string(words[1]);
            return true;
        }
        if (verb == "call") {
            if (words.size() != 2) return Fail("call needs a function");
            statement->kind = Statement::Kind::kCall;
            statement->function = std::string(words[1]);
            return true;
        }
        if (verb == "goto") {
            if (words.size() != 2 || !platform::ParseInteger(words[1], &statement->number))
                return Fail("goto needs a line");
            statement->kind = Statement::Kind::kGoto;
            return true;
        }
        if (verb == "return") {
            if (words.size() != 1) return Fail("return takes nothing");
            statement->kind = Statement::Kind::kReturn;
            return true;
        }
        return Fail("unknown statement " + std::string(verb));
    }

    // Checks that need the whole file.
    void Check() {
        if (spec_.files.empty()) {
            error_ = "no file declared";
            return;
        }
        // Collected up front so that a call may name a function defined further down.
        std::set<std::string> names;
        for (const Function& function : spec_.functions) names.insert(function.name);
        if (!names.count(spec_.entryFunction)) {
            error_ = "entry function " + spec_.entryFunction + " not defined";
            return;
        }
        for (std::size_t index = 0; index < spec_.files.size(); ++index) {
            SourceFile& file = spec_.files[index];
            int last = 0;
            for (const auto& [fileIndex, line] : codeLineSeen_)
                if (fileIndex == index) last = std::max(last, line);
            // Must be done for all files before the ranges are compared below, since these depend
            // on the final line counts.
            if (file.lines == 0) file.lines = last;
            if (last > file.lines) {
                error_ = "file " + file.name + " has code at line " + std::to_string(last) + " beyond its " +
                         std::to_string(file.lines) + " lines";
                return;
            }
        }
        // Addresses must name one line of one file: no range may pass the 32-bit end or overlap another.
        for (std::size_t index = 0; index < spec_.files.size(); ++index) {
            const SourceFile& file = spec_.files[index];
            // A file with neither a line count nor code owns no addresses and cannot collide.
            if (file.lines == 0) continue;
            // Half-open range in 64 bits, so it cannot wrap. Base 0x1000 with 10 lines covers
            // 0x1004 up to, not including, 0x102C; a file with base 0x1028 starts at 0x102C and
            // just fits behind it.
            const std::uint64_t first = file.base + 4ull, end = file.base + 4ull * (file.lines + 1ull);
            // Equality is allowed because the end is exclusive: base 0xFFFFFFF0 with 3 lines has
            // its last line at 0xFFFFFFFC.
            if (end > 0x100000000ull) {
                error_ = "file " + file.name + " reaches beyond the address space";
                return;
            }
            for (std::size_t o = 0; o < index; ++o) {
                const SourceFile& other = spec_.files[o];
                if (other.lines == 0) continue;
                const std::uint64_t otherFirst = other.base + 4ull, otherEnd = other.base + 4ull * (other.lines + 1ull);
                if (first < otherEnd && otherFirst < end) {
                    error_ = "file " + file.name + " overlaps the addresses of " + other.name;
                    return;
                }
            }
        }
        for (const Function& function : spec_.functions) {
            // The first line of a function is its entry, so a function without lines could not be
            // entered.
            if (function.lines.empty()) {
                error_ = "function " + function.name + " has no code line";
                return;
            }
            for (const CodeLine& line : function.lines) {
                for (const Statement& statement : line.statements) {
                    if (statement.kind == Statement::Kind::kCall && !names.count(statement.function)) {
                        error_ = "function " + function.name + " calls unknown " + statement.function;
                        return;
                    }
                    if (statement.kind == Statement::Kind::kGoto) {
                        bool found = false;
                        // Only lines of the same function count, as a jump stays within its
                        // function. A negative or huge number matches none and is refused here.
                        for (const CodeLine& other : function.lines) found = found || other.line == statement.number;
                        if (!found) {
                            error_ = "function " + function.name + " jumps to line " +
                                     std::to_string(statement.number) + ", which is not one of its lines";
                            return;
                        }
                    }
                }
            }
        }
        if (spec_.selection && !FileIndex(spec_.selection->first)) {
            error_ = "selection names unknown file " + spec_.selection->first;
            return;
        }
    }

    TargetSpec spec_;
    // File index and line of each accepted code line; finds duplicates while parsing and the last
    // code line of each file in Check.
    std::set<std::pair<std::size_t, int>> codeLineSeen_;
    std::vector<std::string> lineErrors_;  // "line N: reason", in line order
    std::string error_;                    // a mistake of the whole file
    // Line of the description text, counted from 1 and including blank and comment lines; not a
    // line of a simulated source file.
    int lineNumber_ = 0;
    bool inRefusedFunction_ = false;
};

}  // namespace

// The error may be null, and it is written only on failure.
std::optional<TargetSpec> ParseTargetFile(std::string_view text, std::string* error) {
    return Parser().Parse(text, error);
}

namespace {

#ifdef _WIN32
// Windows has no FIFOs or terminals to open by a name: the bytes as they are, not inherited.
constexpr int kTargetOpenFlags = O_RDONLY | O_BINARY | O_NOINHERIT;
#else
// O_NONBLOCK: opening a FIFO without a writer must not wait; it is refused below.
constexpr int kTargetOpenFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
#endif

// Reads a whole target file, refusing what is not a regular file or is larger than the limit: a
// device would never end (/dev/zero) and a FIFO would block before the simulator listens.
bool ReadTargetText(const std::string& path, std::string* text, std::string* error) {
    const int fd = ::open(path.c_str(), kTargetOpenFlags);
    if (fd < 0) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // Asks about the open descriptor rather than the path, so the answer holds for the very file
    // that is read even if the path is replaced meanwhile.
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0;
    if (!ok) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        *error = path + ": not a regular file";
        ok = false;
    } else if (static_cast<unsigned long long>(info.st_size) > kMaxTargetFileBytes) {
        *error = path + ": larger than " + std::to_string(kMaxTargetFileBytes) + " bytes";
        ok = false;
    }
    // The size is read again, bounded: the file may grow while it is read.
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any data came; this is no failure, so it is tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = "cannot read " + path + ": " + std::strerror(errno);
            ok = false;
        } else if (n == 0) {
            break;
        } else if (text->size() + static_cast<std::size_t>(n) > kMaxTargetFileBytes) {
            *error = path + ": larger than " + std::to_string(kMaxTargetFileBytes) + " bytes";
            ok = false;
        } else {
            // The limit was tested before appending, so the text never grows past it. After a
            // failure it may hold a part of the file, which the caller discards.
            text->append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return ok;
}

}  // namespace

std::optional<TargetSpec> LoadTargetFile(const std::string& path, std::string* error) {
    std::string text;
    // The steps below need somewhere to write a reason even when the caller passes no error
    // string.
    std::string reason;
    if (!ReadTargetText(path, &text, &reason)) {
        if (error) *error = reason;
        return std::nullopt;
    }
    auto spec = ParseTargetFile(text, &reason);
    if (!spec && error) {
        error->clear();
        std::istringstream lines(reason);
        for (std::string line; std::getline(lines, line);) *error += (error->empty() ? "" : "\n") + path + ": " + line;
    }
    return spec;
}

TargetSpec DefaultTarget() {
    std::string error;
    auto spec = ParseTargetFile(DefaultTargetText(), &error);
    // The built-in text is checked by the tests; an invalid one is a build mistake.
    if (!spec) std::abort();
    return std::move(*spec);
}

}  // namespace sim
