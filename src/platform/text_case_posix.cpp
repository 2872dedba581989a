/*
 * Lower-cases one code point with towlower_l in a C.UTF-8 locale, or the C locale when that is
 * missing; the locale is created once.
 */
#include "platform/text_case.hpp"

#include <cwctype>
#include <locale.h>

namespace pb::platform {
namespace {

locale_t utf8_locale() {
    static locale_t loc = [] {
        locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
        return l ? l : ::newlocale(LC_CTYPE_MASK, "C", nullptr);
    }();
    return loc;
}

} // namespace

char32_t lower_char(char32_t c) { return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), utf8_locale())); }

} // namespace pb::platform
