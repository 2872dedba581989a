// The asset index is read at every launch and holds thousands of objects, so
// the plain published form (objects with hash and size, the two flags) is
// read straight into its record. Anything else in it (other keys, escapes, a
// wrong type, a repeated field, bad JSON) is left to the general reader,
// which accepts what the rules accept and says exactly what is wrong.
#include "core/text.hpp"
#include "mojang/version.hpp"
#include "paths/paths.hpp"

namespace pb::mojang {
namespace {

struct Scanner {
    const char* p;
    const char* end;

    void ws() {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    }
    bool eat(char c) {
        ws();
        if (p >= end || *p != c) return false;
        ++p;
        return true;
    }
    // A string without escapes or control characters, valid UTF-8.
    bool string(std::string& out) {
        if (!eat('"')) return false;
        const char* start = p;
        bool ascii = true;
        for (; p < end && *p != '"'; ++p) {
            unsigned char c = static_cast<unsigned char>(*p);
            if (c < 0x20 || c == '\\') return false;
            ascii = ascii && c < 0x80;
        }
        if (p >= end) return false;
        out.assign(start, p);
        ++p;
        return ascii || utf8_valid(out);
    }
    bool u64(uint64_t& out) {
        ws();
        const char* start = p;
        out = 0;
        for (; p < end && *p >= '0' && *p <= '9'; ++p) {
            uint64_t d = static_cast<uint64_t>(*p - '0');
            if (out > (UINT64_MAX - d) / 10) return false;
            out = out * 10 + d;
        }
        if (p == start || (*start == '0' && p - start > 1)) return false;
        return p >= end || (*p != '.' && *p != 'e' && *p != 'E');
    }
    bool boolean(bool& out) {
        ws();
        if (end - p >= 4 && std::string_view(p, 4) == "true") return out = true, p += 4, true;
        if (end - p >= 5 && std::string_view(p, 5) == "false") return out = false, p += 5, true;
        return false;
    }
    // Members of an object: `member(key)` reads each value.
    template <class F>
    bool members(F member) {
        if (!eat('{')) return false;
        ws();
        if (p < end && *p == '}') return ++p, true;
        std::string key;
        do {
            if (!string(key) || !eat(':') || !member(key)) return false;
        } while (eat(','));
        return eat('}');
    }
};

bool asset_object(Scanner& s, AssetObject& o) {
    int seen = 0;
    bool ok = s.members([&](const std::string& k) {
        int bit = k == "hash" ? 1 : k == "size" ? 2 : 4;
        if (bit == 4 || (seen & bit)) return false;
        seen |= bit;
        return bit == 1 ? s.string(o.hash) : s.u64(o.size);
    });
    return ok && seen == 3;
}

bool index(Scanner& s, AssetIndex& out) {
    int seen = 0;
    return s.members([&](const std::string& k) {
        int bit = k == "objects" ? 1 : k == "virtual" ? 2 : k == "map_to_resources" ? 4 : 8;
        if (bit == 8 || (seen & bit)) return false;
        seen |= bit;
        if (bit == 2) return s.boolean(out.virtual_);
        if (bit == 4) return s.boolean(out.map_to_resources);
        return s.members([&](const std::string& name) {
            AssetObject o;
            if (!asset_object(s, o)) return false;
            out.objects.insert_or_assign(name, std::move(o));
            return true;
        });
    }) && (seen & 1);
}

} // namespace

std::optional<AssetIndex> read_plain_asset_index(std::string_view text) {
    Scanner s{text.data(), text.data() + text.size()};
    AssetIndex out;
    if (!index(s, out)) return std::nullopt;
    s.ws();
    if (s.p != s.end) return std::nullopt;
    return out;
}

} // namespace pb::mojang
