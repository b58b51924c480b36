// wp4 index: one bookmark per main-text paragraph, as JSON, and reading a
// bookmark back for --from N --index FILE.
//
//   {
//     "file": "letter.wp4",
//     "size": 1234,
//     "paragraphs": [
//       {"number": 1, "offset": 0, "record": "<1064 hex digits>", "outer": "<1064 hex digits>"},
//       ...
//     ]
//   }
//
// "record" is the filter's 532-byte record (VwGetData) at the paragraph's
// start, "outer" the state a later subdocument end would bring back.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "cli.h"

namespace wp4cli {

namespace {

std::string Hex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

bool Unhex(const std::string &s, uint8_t *p, size_t n) {
    if (s.size() != 2 * n) return false;
    auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    for (size_t i = 0; i < n; ++i) {
        int hi = digit(s[2 * i]), lo = digit(s[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        p[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

std::string JsonString(const std::string &s) {
    std::string o = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            o += '\\';
            o += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            o += esc;
        } else {
            o += static_cast<char>(c);
        }
    }
    return o + "\"";
}

// Just enough JSON for the index: objects, arrays, strings without escapes
// beyond the simple ones, non-negative integers, true/false/null.
struct Json {
    enum Kind { Null, Number, String, Array, Object } kind = Null;
    uint64_t number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> fields;
};

class Parser {
public:
    explicit Parser(const std::string &s) : s_(s) {}
    bool parse(Json *v) { return value(v, 0) && (space(), i_ == s_.size()); }

private:
    void space() {
        while (i_ < s_.size() && std::strchr(" \t\r\n", s_[i_])) ++i_;
    }
    bool eat(char c) {
        space();
        if (i_ < s_.size() && s_[i_] == c) return ++i_, true;
        return false;
    }
    bool string(std::string *out) {
        if (!eat('"')) return false;
        while (i_ < s_.size() && s_[i_] != '"') {
            char c = s_[i_++];
            if (c == '\\') {
                if (i_ >= s_.size()) return false;
                c = s_[i_++];
                if (c == 'u') {  // the writer escapes only control bytes
                    if (i_ + 4 > s_.size()) return false;
                    std::string digits = s_.substr(i_, 4);
                    char *end = nullptr;
                    unsigned long u = std::strtoul(digits.c_str(), &end, 16);
                    if (*end || u > 0xFF) return false;
                    c = static_cast<char>(u);
                    i_ += 4;
                } else if (c == 'n') c = '\n';
                else if (c == 't') c = '\t';
            }
            *out += c;
        }
        return eat('"');
    }
    bool value(Json *v, int depth) {
        if (depth > 8) return false;
        space();
        if (i_ >= s_.size()) return false;
        char c = s_[i_];
        if (c == '{') {
            ++i_;
            v->kind = Json::Object;
            if (eat('}')) return true;
            do {
                std::string key;
                if (!string(&key) || !eat(':') || !value(&v->fields[key], depth + 1)) return false;
            } while (eat(','));
            return eat('}');
        }
        if (c == '[') {
            ++i_;
            v->kind = Json::Array;
            if (eat(']')) return true;
            do {
                v->items.emplace_back();
                if (!value(&v->items.back(), depth + 1)) return false;
            } while (eat(','));
            return eat(']');
        }
        if (c == '"') {
            v->kind = Json::String;
            return string(&v->text);
        }
        if (c >= '0' && c <= '9') {
            v->kind = Json::Number;
            while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
                if (v->number > (UINT64_MAX - 9) / 10) return false;
                v->number = v->number * 10 + static_cast<uint64_t>(s_[i_++] - '0');
            }
            return true;
        }
        for (const char *word : {"null", "true", "false"})
            if (s_.compare(i_, std::strlen(word), word) == 0) return i_ += std::strlen(word), true;
        return false;
    }

    const std::string &s_;
    size_t i_ = 0;
};

const Json *Field(const Json &o, const char *name, Json::Kind kind) {
    auto it = o.fields.find(name);
    return it != o.fields.end() && it->second.kind == kind ? &it->second : nullptr;
}

}  // namespace

wp4host::MalformedCodes WriteIndex(const wp4host::Filter &filter, wp4host::FileObject &file,
                                           const std::string &name, wp4host::Output &out) {
    wp4host::Sink skim;  // nothing is converted: only the paragraph breaks count
    wp4host::Reader reader(filter, file, skim);
    if (!reader.ok()) return {};
    bool ok = out.write("{\n  \"file\": " + JsonString(name) + ",\n  \"size\": " + std::to_string(file.size()) +
                        ",\n  \"paragraphs\": [");
    bool more;
    do {
        wp4host::Bookmark b = reader.mark();
        more = reader.readParagraph();
        ok = ok && out.write(std::string(b.paragraph > 1 ? ",\n" : "\n") + "    {\"number\": " +
                             std::to_string(b.paragraph) + ", \"offset\": " + std::to_string(b.offset) +
                             ", \"record\": \"" + Hex(b.record.data(), b.record.size()) + "\", \"outer\": \"" +
                             Hex(b.outer.data(), b.outer.size()) + "\"}");
    } while (more && ok);
    if (ok) out.write("\n  ]\n}\n");
    return reader.malformed();
}

bool ReadIndex(const std::string &indexPath, uint32_t number, int64_t size, wp4host::Bookmark *b,
               std::string *error) {
    std::ifstream in(indexPath, std::ios::binary);
    if (!in) return *error = "cannot read the index " + indexPath, false;
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    Json root;
    const Json *paragraphs = nullptr, *fileSize = nullptr;
    if (!Parser(text).parse(&root) || root.kind != Json::Object ||
        !(paragraphs = Field(root, "paragraphs", Json::Array)) || !(fileSize = Field(root, "size", Json::Number)))
        return *error = indexPath + " is not an index written by wp4 index", false;
    if (static_cast<int64_t>(fileSize->number) != size)
        return *error = "the index " + indexPath + " was made for a file of another size", false;
    for (const Json &p : paragraphs->items) {
        const Json *n = Field(p, "number", Json::Number);
        if (!n || n->number != number) continue;
        const Json *offset = Field(p, "offset", Json::Number);
        const Json *record = Field(p, "record", Json::String);
        const Json *outer = Field(p, "outer", Json::String);
        if (!offset || offset->number > UINT32_MAX || !record || !outer ||
            !Unhex(record->text, b->record.data(), b->record.size()) ||
            !Unhex(outer->text, b->outer.data(), b->outer.size()))
            return *error = "the index " + indexPath + " has a damaged entry for paragraph " + std::to_string(number),
                   false;
        b->paragraph = number;
        b->offset = static_cast<uint32_t>(offset->number);
        return true;
    }
    return *error = "the index " + indexPath + " has no paragraph " + std::to_string(number), false;
}

}  // namespace wp4cli
