// SPDX-License-Identifier: MIT
// A strict reader of JSON text (RFC 8259), enough to check what qel writes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_test {

struct Json {
    enum class Kind { Null, Boolean, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<Json> array;
    std::map<std::string, Json> object;

    // The member named key of an object, or nullptr.
    const Json* Find(const std::string& key) const;
};

// The value, when text is exactly one JSON value (surrounding whitespace
// allowed) with no duplicate keys; otherwise nothing, and error says where.
std::optional<Json> ParseJson(std::string_view text, std::string* error = nullptr);

}  // namespace qel_test
