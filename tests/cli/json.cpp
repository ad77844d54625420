// SPDX-License-Identifier: MIT
#include "json.hpp"

#include <cstdlib>
#include <stdexcept>

namespace qel_test {
namespace {

// Recursive-descent parser that walks text_ with a single offset at_; text_ is a view, so the
// caller's text must outlive the Reader, and each parse routine starts at its token and leaves at_
// just past it.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // One value, then only whitespace may remain: for "1 2" the value 1 is read and the parse
    // fails with "text after the value at offset 2".
    Json Document() {
        Json value = Value();
        SkipSpace();
        if (at_ != text_.size()) Fail("text after the value");
        return value;
    }

private:
    // Every failure ends as this exception, carrying the offset where parsing stopped; ParseJson
    // turns it into an error message.
    [[noreturn]] void Fail(const std::string& what) {
        throw std::runtime_error(what + " at offset " + std::to_string(at_));
    }
    void SkipSpace() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }
    bool Take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    void Expect(char c) {
        if (!Take(c)) Fail(std::string("expected '") + c + "'");
    }
    // substr clamps at the end of the text, so a tail shorter than word simply compares unequal
    // instead of throwing.
    bool TakeWord(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }
    bool Digits() {
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
        return at_ > start;
    }

    Json Value() {
        SkipSpace();
        Json value;
        // Empty or whitespace-only input is rejected here, as is a missing value after ':', ',' or
        // '['.
        if (at_ == text_.size()) Fail("missing value");
        const char c = text_[at_];
        if (c == '{') {
            value.kind = Json::Kind::Object;
            ++at_;
            SkipSpace();
            if (Take('}')) return value;
            do {
                SkipSpace();
                // After a comma the next token must be a key, so a trailing comma as in {"a":1,}
                // fails here.
                if (at_ == text_.size() || text_[at_] != '"') Fail("expected a key");
                const std::string key = String();
                SkipSpace();
                Expect(':');
                // emplace leaves an existing entry alone and reports false, so a repeated key
                // fails instead of overwriting the earlier value.
                if (!value.object.emplace(key, Value()).second) Fail("duplicate key " + key);
                SkipSpace();
            } while (Take(','));
            Expect('}');
        } else if (c == '[') {
            value.kind = Json::Kind::Array;
            ++at_;
            SkipSpace();
            if (Take(']')) return value;
            do {
                // A trailing comma as in [1,] makes Value see ']' and fail in Number with "bad
                // number".
                value.array.push_back(Value());
                SkipSpace();
            } while (Take(','));
            Expect(']');
        } else if (c == '"') {
            value.kind = Json::Kind::String;
            value.string = String();
        } else if (TakeWord("true") || TakeWord("false")) {
            value.kind = Json::Kind::Boolean;
            // TakeWord has already matched the whole word, so the first character alone tells true
            // from false.
            value.boolean = c == 't';
        } else if (TakeWord("null")) {
        } else {
            // Anything unrecognised is tried as a number; Number fails when it does not start with
            // '-' or a digit.
            value.kind = Json::Kind::Number;
            value.number = Number();
        }
        return value;
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    double Number() {
        const std::size_t start = at_;
        Take('-');
        if (Take('0')) {
        } else if (at_ < text_.size() && text_[at_] >= '1' && text_[at_] <= '9') {
            Digits();
        } else {
            Fail("bad number");
        }
        // For "-1.5e3": '-' and '1', then ".5", then "e3", and strtod yields -1500. A leading zero
        // as in "01" stops after the 0, so the caller fails on the leftover 1.
        if (Take('.') && !Digits()) Fail("bad fraction");
        if (Take('e') || Take('E')) {
            if (!Take('+')) Take('-');
            if (!Digits()) Fail("bad exponent");
        }
        // The span is already checked against the grammar; copying it gives strtod a terminated
        // string.
        return std::strtod(std::string(text_.substr(start, at_ - start)).c_str(), nullptr);
    }

    std::string String() {
        Expect('"');
        std::string s;
        for (;;) {
            if (at_ == text_.size()) Fail("unterminated string");
            const char c = text_[at_++];
            if (c == '"') return s;
            // Raw control characters must be escaped inside strings.
            if (static_cast<unsigned char>(c) < 0x20) Fail("control character in a string");
            if (c != '\\') {
                s += c;
                continue;
            }
            if (at_ == text_.size()) Fail("unterminated escape");
            const char e = text_[at_++];
            switch (e) {
                case '"': case '\\': case '/': s += e; break;
                case 'b': s += '\b'; break;
                case 'f': s += '\f'; break;
                case 'n': s += '\n'; break;
                case 'r': s += '\r'; break;
                case 't': s += '\t'; break;
                case 'u': {
                    if (at_ + 4 > text_.size()) Fail("short \\u escape");
                    const std::string hex(text_.substr(at_, 4));
                    char* end = nullptr;
                    const long code = std::strtol(hex.c_str(), &end, 16);
                    if (end != hex.c_str() + 4) Fail("bad \\u escape");
                    at_ += 4;
                    s += code < 0x80 ? char(code) : '?';
                    break;
                }
                default: Fail("bad escape");
            }
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

// A non-object has an empty map, so the lookup returns nullptr for it too.
const Json* Json::Find(const std::string& key) const {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &it->second;
}

std::optional<Json> ParseJson(std::string_view text, std::string* error) {
    try {
        return Reader(text).Document();
    } catch (const std::runtime_error& e) {
        // error is optional; the message says what was expected and at which offset.
        if (error != nullptr) *error = e.what();
        return std::nullopt;
    }
}

}  // namespace qel_test
