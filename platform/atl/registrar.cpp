/*
 * Runs a registration script in three stages: replacements are put into the text, Lexer and Parser
 * turn the result into a tree of keys, and Register or Unregister walks that tree against the
 * store. The whole script is parsed before the store is touched, so a malformed one changes
 * nothing. Failures in the store are treated differently by direction: registration stops at the
 * first, while unregistration carries on and reports the first at the end.
 */
#include "platform/atl/registrar.h"

#include <cctype>
#include <memory>
#include <optional>

#include "platform/ascii_case.h"

namespace atl {
namespace {

using com::HRESULT;

using platform::EqualsNoCase;

// Replaces each %NAME% and turns %% into one percent sign: with APP mapped to demo, "%APP% 5%%"
// becomes "demo 5%". An unknown name or an unpaired percent sign gives nullopt. Inserted text is
// not scanned again, so a percent sign inside a replacement stays as it is.
std::optional<std::string> ApplyReplacements(std::string_view script, const Replacements& replacements) {
    std::string out;
    out.reserve(script.size());
    for (std::size_t i = 0; i < script.size(); ++i) {
        if (script[i] != '%') {
            out += script[i];
            continue;
        }
        std::size_t end = script.find('%', i + 1);
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view name = script.substr(i + 1, end - i - 1);
        if (name.empty()) {
            out += '%';
        } else {
            auto it = replacements.find(std::string(name));
            if (it == replacements.end()) return std::nullopt;
            out += it->second;
        }
        // Leaves i on the closing percent sign; the loop's own increment then steps past it.
        i = end;
    }
    return out;
}

// Word and Quoted stay apart because keywords and type letters are recognised as bare words, while
// a quoted text can be a name that would otherwise read as a keyword.
struct Token {
    enum Kind { Open, Close, Equals, Word, Quoted, End } kind;
    std::string text;
};

// Splits the script into tokens on demand. It holds a view, so the text must outlive it; once the
// text is used up, each further call gives End again.
class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {}

    // nullopt for a quoted text that never ends.
    std::optional<Token> Next() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        if (pos_ >= text_.size()) return Token{Token::End, {}};
        char c = text_[pos_];
        if (c == '{' || c == '}' || c == '=') {
            ++pos_;
            return Token{c == '{' ? Token::Open : c == '}' ? Token::Close : Token::Equals, std::string(1, c)};
        }
        if (c == '\'') {
            std::string value;
            for (++pos_; pos_ < text_.size(); ++pos_) {
                // A doubled quote stands for one quote inside the text: 'it''s' yields it's. Other
                // characters, line breaks and braces included, are taken as they are.
                if (text_[pos_] != '\'') {
                    value += text_[pos_];
                } else if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
                    value += '\'';
                    ++pos_;
                } else {
                    ++pos_;
                    return Token{Token::Quoted, value};
                }
            }
            return std::nullopt;
        }
        std::size_t start = pos_;
        // A quote also ends a word, so s'abc' reads as the word s and the quoted text abc without
        // a space between. The first character has already been found to be none of these stops,
        // so a word has at least one character.
        while (pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_])) && text_[pos_] != '{' &&
               text_[pos_] != '}' && text_[pos_] != '=' && text_[pos_] != '\'')
            ++pos_;
        return Token{Token::Word, std::string(text_.substr(start, pos_ - start))};
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// None removes the key on unregistration if no subkeys remain; NoRemove keeps the key but still
// processes its children and named values. ForceRemove deletes the whole tree, both before
// registering and on unregistering. Delete removes the tree on registration and does nothing on
// unregistration.
enum class Modifier { None, NoRemove, ForceRemove, Delete };

struct Key {
    std::string name;
    Modifier modifier = Modifier::None;
    std::optional<RegValue> defaultValue;
    std::vector<std::pair<std::string, RegValue>> values;
    std::vector<std::unique_ptr<Key>> children;
};

// Recursive descent with one current token in tok_. ParseBody is entered with tok_ on the opening
// brace and, on success, leaves it on the matching closing brace, so the caller must advance past
// it.
class Parser {
public:
    explicit Parser(std::string_view text) : lexer_(text) {}

    // The roots with their keys; nullopt for a malformed script.
    std::optional<std::vector<std::unique_ptr<Key>>> ParseScript() {
        std::vector<std::unique_ptr<Key>> roots;
        for (;;) {
            if (!Advance()) return std::nullopt;
            if (tok_.kind == Token::End) return roots;
            if (tok_.kind != Token::Word) return std::nullopt;
            auto root = std::make_unique<Key>();
            root->name = CanonicalRoot(tok_.text);
            if (root->name.empty()) return std::nullopt;
            if (!Advance() || tok_.kind != Token::Open) return std::nullopt;
            // Named values directly under a root are refused; a root may hold keys only.
            if (!ParseBody(*root) || !root->values.empty()) return std::nullopt;
            roots.push_back(std::move(root));
        }
    }

    // Maps either spelling, in any letter case, to the long name: hklm gives HKEY_LOCAL_MACHINE.
    // An empty result marks an unknown root, which makes the script malformed.
    static std::string CanonicalRoot(std::string_view word) {
        static const std::pair<const char*, const char*> kRoots[] = {
            {"HKCR", "HKEY_CLASSES_ROOT"}, {"HKCU", "HKEY_CURRENT_USER"},   {"HKLM", "HKEY_LOCAL_MACHINE"},
            {"HKU", "HKEY_USERS"},         {"HKCC", "HKEY_CURRENT_CONFIG"},
        };
        for (const auto& [shortName, longName] : kRoots)
            if (EqualsNoCase(word, shortName) || EqualsNoCase(word, longName)) return longName;
        return {};
    }

private:
    bool Advance() {
        auto t = lexer_.Next();
        if (!t) return false;
        tok_ = std::move(*t);
        return true;
    }

    bool IsName() const { return tok_.kind == Token::Word || tok_.kind == Token::Quoted; }

    // After "=": a type letter and a quoted value.
    std::optional<RegValue> ParseValue() {
        if (!Advance() || tok_.kind != Token::Word) return std::nullopt;
        // Copied because the next Advance overwrites tok_.
        std::string type = tok_.text;
        if (!Advance() || tok_.kind != Token::Quoted) return std::nullopt;
        if (EqualsNoCase(type, "s")) return RegValue{tok_.text};
        if (EqualsNoCase(type, "d")) {
            const std::string& t = tok_.text;
            // A bare 0x is too short to count as hex, so it is read as decimal and refused at the
            // x.
            bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
            std::string digits = hex ? t.substr(2) : t;
            if (digits.empty()) return std::nullopt;
            std::uint64_t v = 0;
            for (char c : digits) {
                int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                        : hex && std::isxdigit(static_cast<unsigned char>(c))
                            ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                            : -1;
                if (d < 0) return std::nullopt;
                v = v * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
                // Checking after each digit keeps v within 32 bits before the next multiplication,
                // so the 64-bit sum cannot wrap. '0x1F' gives 1 * 16 + 15 = 31; '4294967296' is
                // refused.
                if (v > 0xFFFFFFFFu) return std::nullopt;
            }
            return RegValue{static_cast<std::uint32_t>(v)};
        }
        return std::nullopt;  // binary and multi-string values are not supported
    }

    // Reads entries up to the closing brace of `key`.
    bool ParseBody(Key& key) {
        // Bounds the recursion here and in the later walks over the tree. The root's own brace
        // counts as 1, so 64 nested bodies pass and a 65th fails.
        if (++depth_ > 64) return false;
        if (!Advance()) return false;
        for (;;) {
            if (tok_.kind == Token::Close) {
                --depth_;
                return true;
            }
            if (tok_.kind == Token::Word && EqualsNoCase(tok_.text, "val")) {
                if (!Advance() || !IsName()) return false;
                std::string name = tok_.text;
                if (!Advance() || tok_.kind != Token::Equals) return false;
                auto value = ParseValue();
                if (!value) return false;
                key.values.emplace_back(std::move(name), std::move(*value));
                if (!Advance()) return false;
                continue;
            }
            auto child = std::make_unique<Key>();
            if (tok_.kind == Token::Word) {
                if (EqualsNoCase(tok_.text, "NoRemove"))
                    child->modifier = Modifier::NoRemove;
                else if (EqualsNoCase(tok_.text, "ForceRemove"))
                    child->modifier = Modifier::ForceRemove;
                else if (EqualsNoCase(tok_.text, "Delete"))
                    child->modifier = Modifier::Delete;
                // The token after a modifier is taken as the name, so a key called Delete must be
                // quoted or follow a modifier.
                if (child->modifier != Modifier::None && !Advance()) return false;
            }
            // This also catches End, and so a missing closing brace. A backslash is refused
            // because Register and Unregister join names with it: one key is one path level.
            if (!IsName() || tok_.text.empty() || tok_.text.find('\\') != std::string::npos) return false;
            child->name = tok_.text;
            if (!Advance()) return false;
            if (tok_.kind == Token::Equals) {
                auto value = ParseValue();
                if (!value) return false;
                child->defaultValue = std::move(*value);
                if (!Advance()) return false;
            }
            if (tok_.kind == Token::Open) {
                if (!ParseBody(*child)) return false;
                if (!Advance()) return false;
            }
            key.children.push_back(std::move(child));
        }
    }

    Lexer lexer_;
    Token tok_{Token::End, {}};
    int depth_ = 0;
};

// Creates the key before its values and children, which need its path. A failure returns at once
// and leaves what was already written in place.
HRESULT Register(const std::string& parent, const Key& key, RegistrationStore& store) {
    const std::string path = parent + "\\" + key.name;
    // Values and children given under a Delete key are ignored, and a key that is already absent
    // counts as success.
    if (key.modifier == Modifier::Delete) return store.KeyExists(path) ? store.DeleteTree(path) : com::S_OK;
    if (key.modifier == Modifier::ForceRemove && store.KeyExists(path)) {
        HRESULT hr = store.DeleteTree(path);
        if (com::FAILED(hr)) return hr;
    }
    HRESULT hr = store.CreateKey(path);
    if (com::FAILED(hr)) return hr;
    if (key.defaultValue) {
        // The empty name addresses the key's default value.
        hr = store.SetValue(path, "", *key.defaultValue);
        if (com::FAILED(hr)) return hr;
    }
    for (const auto& [name, value] : key.values) {
        hr = store.SetValue(path, name, value);
        if (com::FAILED(hr)) return hr;
    }
    for (const auto& child : key.children) {
        hr = Register(path, *child, store);
        if (com::FAILED(hr)) return hr;
    }
    return com::S_OK;
}

HRESULT Unregister(const std::string& parent, const Key& key, RegistrationStore& store) {
    const std::string path = parent + "\\" + key.name;
    // An absent key counts as done, so unregistering twice succeeds.
    if (key.modifier == Modifier::Delete || !store.KeyExists(path)) return com::S_OK;
    if (key.modifier == Modifier::ForceRemove) return store.DeleteTree(path);
    HRESULT first = com::S_OK;
    auto note = [&first](HRESULT hr) {
        if (com::FAILED(hr) && com::SUCCEEDED(first)) first = hr;
    };
    // Children go first, so that the subkey test below sees just what is left. A key that still
    // has subkeys, such as ones the script does not name, is kept.
    for (const auto& child : key.children) note(Unregister(path, *child, store));
    for (const auto& value : key.values) note(store.DeleteValue(path, value.first));
    if (key.modifier != Modifier::NoRemove && !store.HasSubKeys(path)) note(store.DeleteKey(path));
    return first;
}

}  // namespace

HRESULT RunRegistrationScript(std::string_view script, bool reg, RegistrationStore& store,
                              const Replacements& replacements) {
    auto text = ApplyReplacements(script, replacements);
    if (!text) return com::DISP_E_EXCEPTION;
    auto roots = Parser(*text).ParseScript();
    if (!roots) return com::DISP_E_EXCEPTION;
    HRESULT first = com::S_OK;
    for (const auto& root : *roots) {
        // The walk starts at the children, so a root itself is neither created nor deleted.
        for (const auto& key : root->children) {
            HRESULT hr = reg ? Register(root->name, *key, store) : Unregister(root->name, *key, store);
            if (com::FAILED(hr)) {
                if (reg) return hr;
                if (com::SUCCEEDED(first)) first = hr;
            }
        }
    }
    return first;
}

}  // namespace atl
