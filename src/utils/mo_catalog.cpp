/*
 * Turns the bytes of a compiled message catalogue into lookup maps and picks plural forms at run
 * time. load hands the file's bytes to parse, which reads every table entry and text through
 * Reader, then takes the plural rule from the header text it has just stored. find and find_plural
 * only look in those maps, and find_plural evaluates the stored rule anew for the number it is
 * given. A malformed file ends in MoError, while a malformed rule only makes find_plural fall back
 * to n != 1.
 */
#include "utils/mo_catalog.h"

#include <cctype>
#include <cstdint>
#include <cstring>

#include "utils/plain_text.h"
#include "utils/atomic_file.h"

namespace zentavo::utils {

namespace {

constexpr std::uint32_t kMagic = 0x950412de;
constexpr std::uint32_t kMagicSwapped = 0xde120495;

std::uint32_t swap32(std::uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// Holds a view, not a copy, so the bytes must outlive the reader and the texts it returns. The
// constructor settles the byte order once, and u32 then gives numbers in host order.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {
        // The header is seven 32-bit words, 28 bytes. Checking that here lets raw32 read the magic
        // number without a check of its own.
        if (bytes_.size() < 28) throw MoError("catalogue file is too short");
        std::uint32_t magic = raw32(0);
        if (magic == kMagic) swap_ = false;
        else if (magic == kMagicSwapped) swap_ = true;
        else throw MoError("bad magic number in catalogue file");
    }

    std::uint32_t u32(std::size_t offset) const {
        // The offset is tested first so that the subtraction cannot wrap.
        if (offset > bytes_.size() || bytes_.size() - offset < 4) throw MoError("catalogue file is truncated");
        std::uint32_t v = raw32(offset);
        return swap_ ? swap32(v) : v;
    }

    std::string_view string_at(std::uint32_t length, std::uint32_t offset) const {
        // An empty text may sit exactly at the end of the file: offset == size() with length 0
        // passes.
        if (offset > bytes_.size() || bytes_.size() - offset < length) throw MoError("catalogue string out of range");
        return bytes_.substr(offset, length);
    }

    std::size_t size() const { return bytes_.size(); }

private:
    std::uint32_t raw32(std::size_t offset) const {
        std::uint32_t v;
        // Copied bytewise because the offset need not be aligned for a 32-bit read.
        std::memcpy(&v, bytes_.data() + offset, 4);
        return v;
    }
    std::string_view bytes_;
    bool swap_ = false;
};

// ---- plural expression: a small recursive-descent evaluator over unsigned integers ----
class PluralParser {
public:
    PluralParser(std::string_view text, unsigned long n) : text_(text), n_(n) {}
    // Computes the value while parsing, one method per precedence level, each calling the next
    // tighter one. Leftover text makes the result empty. For "n%10==1 && n%100!=11 ? 0 : 1", n =
    // 21 gives remainders 1 and 21, so both tests hold and the result is 0; n = 11 gives 1 and 11,
    // so the second fails and the result is 1.
    std::optional<unsigned long> run() {
        auto v = ternary();
        skip();
        if (!ok_ || pos_ != text_.size() || depth_ > kMaxDepth) return std::nullopt;
        return v;
    }

private:
    // Bounds the recursion so that a deeply nested rule cannot exhaust the stack. A pair of
    // parentheses costs two levels, one in ternary and one in unary, on top of two for the
    // outermost operand: 31 nested pairs reach 64 and pass, 32 fail.
    static constexpr int kMaxDepth = 64;
    void skip() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    }
    // Matches a prefix only, so callers must try a longer operator before a shorter one that
    // begins it.
    bool eat(std::string_view op) {
        skip();
        if (text_.substr(pos_, op.size()) == op) {
            pos_ += op.size();
            return true;
        }
        return false;
    }
    unsigned long ternary() {
        // ok_ is never set back to true, so this early return need not restore depth_.
        if (++depth_ > kMaxDepth) { ok_ = false; return 0; }
        unsigned long c = logical_or();
        if (eat("?")) {
            // Both branches are parsed whatever c is, since the text of each must be consumed.
            // Recursing for b makes chained conditions group to the right.
            unsigned long a = ternary();
            if (!eat(":")) ok_ = false;
            unsigned long b = ternary();
            --depth_;
            return c ? a : b;
        }
        --depth_;
        return c;
    }
    unsigned long logical_or() {
        unsigned long v = logical_and();
        // The right side goes into r first: v || logical_and() would skip the call when v is true
        // and leave its text unread.
        while (ok_ && eat("||")) { unsigned long r = logical_and(); v = (v || r); }
        return v;
    }
    unsigned long logical_and() {
        unsigned long v = equality();
        while (ok_ && eat("&&")) { unsigned long r = equality(); v = (v && r); }
        return v;
    }
    unsigned long equality() {
        unsigned long v = relational();
        for (;;) {
            if (eat("==")) v = (v == relational());
            else if (eat("!=")) v = (v != relational());
            else return v;
        }
    }
    unsigned long relational() {
        unsigned long v = additive();
        for (;;) {
            // The two-character operators come first; otherwise "<" would match the start of "<="
            // and leave the "=" behind.
            if (eat("<=")) v = (v <= additive());
            else if (eat(">=")) v = (v >= additive());
            else if (eat("<")) v = (v < additive());
            else if (eat(">")) v = (v > additive());
            else return v;
        }
    }
    unsigned long additive() {
        unsigned long v = multiplicative();
        for (;;) {
            // Unsigned arithmetic wraps: n-1 with n = 0 is the largest unsigned long, not a
            // negative number.
            if (eat("+")) v += multiplicative();
            else if (eat("-")) v -= multiplicative();
            else return v;
        }
    }
    unsigned long multiplicative() {
        unsigned long v = unary();
        for (;;) {
            // A zero divisor in / or % fails the whole rule instead of being divided by.
            if (eat("*")) v *= unary();
            else if (eat("/")) { unsigned long d = unary(); if (d == 0) { ok_ = false; return 0; } v /= d; }
            else if (eat("%")) { unsigned long d = unary(); if (d == 0) { ok_ = false; return 0; } v %= d; }
            else return v;
        }
    }
    unsigned long unary() {
        if (++depth_ > kMaxDepth) { ok_ = false; return 0; }
        unsigned long v;
        if (eat("!")) v = !unary();
        else v = primary();
        --depth_;
        return v;
    }
    unsigned long primary() {
        skip();
        if (!ok_ || pos_ >= text_.size()) { ok_ = false; return 0; }
        if (eat("(")) {
            unsigned long v = ternary();
            if (!eat(")")) ok_ = false;
            return v;
        }
        if (text_[pos_] == 'n') { ++pos_; return n_; }
        if (std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
            unsigned long v = 0;
            while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])))
                v = v * 10 + static_cast<unsigned long>(text_[pos_++] - '0');
            return v;
        }
        ok_ = false;
        return 0;
    }

    std::string_view text_;
    unsigned long n_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    bool ok_ = true;
};

}  // namespace

std::optional<unsigned long> evaluate_plural_rule(std::string_view expression, unsigned long n) {
    return PluralParser(expression, n).run();
}

MoCatalog MoCatalog::parse(std::string_view bytes) {
    Reader reader(bytes);
    const std::uint32_t revision = reader.u32(4);
    // The upper 16 bits are the major revision; 0 and 1 are accepted with any minor number.
    if ((revision >> 16) > 1) throw MoError("unsupported catalogue revision");
    const std::uint32_t count = reader.u32(8);
    const std::uint32_t originals = reader.u32(12);
    const std::uint32_t translations = reader.u32(16);
    // Each table entry is 8 bytes; the tables must lie inside the file.
    if (count > bytes.size() / 8) throw MoError("catalogue message count out of range");
    // The 64-bit product and the subtractions below keep these range checks from wrapping,
    // whatever offsets the file gives.
    const std::uint64_t table_bytes = static_cast<std::uint64_t>(count) * 8;
    if (originals > bytes.size() || bytes.size() - originals < table_bytes ||
        translations > bytes.size() || bytes.size() - translations < table_bytes)
        throw MoError("catalogue tables out of range");

    MoCatalog catalog;
    // Entry i of one table pairs with entry i of the other; an entry is a length followed by an
    // offset.
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string_view original = reader.string_at(reader.u32(originals + 8 * i), reader.u32(originals + 8 * i + 4));
        const std::string_view translated =
            reader.string_at(reader.u32(translations + 8 * i), reader.u32(translations + 8 * i + 4));
        // The entry with an empty original carries the catalogue header, so it is kept out of
        // messages_.
        if (original.empty()) {
            catalog.header_ = std::string(translated);
            continue;
        }
        // A damaged text is left out, so that its message stays English.
        if (!utils::is_valid_utf8(original) || !utils::is_valid_utf8(translated)) continue;
        // A NUL inside the original marks a plural entry: "file", NUL, "files" is stored under
        // "file" alone, and the translation is split at its NULs into forms 0, 1 and so on.
        const auto nul = original.find('\0');
        if (nul == std::string_view::npos) {
            // An untranslated message is not stored, so find reports it as absent. For a repeated
            // original, emplace keeps the first.
            if (!translated.empty()) catalog.messages_.emplace(std::string(original), std::string(translated));
            continue;
        }
        std::vector<std::string> forms;
        std::size_t start = 0;
        for (;;) {
            const auto end = translated.find('\0', start);
            forms.emplace_back(translated.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
        catalog.plurals_.emplace(std::string(original.substr(0, nul)), std::move(forms));
    }

    // Must follow the loop, which fills header_.
    if (auto rule = catalog.header("Plural-Forms")) {
        // This search cannot stop inside "nplurals=", where an "s" stands before the equals sign.
        const auto pos = rule->find("plural=");
        if (pos != std::string::npos) {
            std::string expr = rule->substr(pos + 7);
            // The evaluator refuses leftover text, so the closing semicolon has to go.
            while (!expr.empty() && (expr.back() == ';' || std::isspace(static_cast<unsigned char>(expr.back()))))
                expr.pop_back();
            catalog.plural_rule_ = expr;
        }
        const auto np = rule->find("nplurals=");
        if (np != std::string::npos) catalog.plural_count_ = std::strtoul(rule->c_str() + np + 9, nullptr, 10);
    }
    return catalog;
}

MoCatalog MoCatalog::load(const std::filesystem::path& path) {
    std::string bytes;
    std::string error;
    if (!read_file(path, bytes, &error)) throw MoError(error);
    return parse(bytes);
}

std::optional<std::string> MoCatalog::find(std::string_view message) const {
    auto it = messages_.find(message);
    if (it == messages_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> MoCatalog::find_plural(std::string_view singular, unsigned long n) const {
    auto it = plurals_.find(singular);
    if (it == plurals_.end()) return std::nullopt;
    // The form used without a rule, or when the rule cannot be evaluated: 0 for n = 1, otherwise
    // 1.
    unsigned long index = n != 1 ? 1 : 0;
    if (!plural_rule_.empty())
        if (auto v = evaluate_plural_rule(plural_rule_, n)) index = *v;
    // A rule can yield any number, so the index is checked against both the declared count and the
    // forms stored. An empty form counts as missing.
    if (index >= plural_count_ || index >= it->second.size() || it->second[index].empty()) return std::nullopt;
    return it->second[index];
}

std::optional<std::string> MoCatalog::header(std::string_view name) const {
    std::size_t start = 0;
    while (start < header_.size()) {
        auto end = header_.find('\n', start);
        std::string_view line = std::string_view(header_).substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Requiring the colon right after the name keeps "Plural" from matching a "Plural-Forms"
        // line.
        if (line.size() > name.size() && line.substr(0, name.size()) == name && line[name.size()] == ':') {
            std::string_view value = line.substr(name.size() + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            return std::string(value);
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace zentavo::utils
