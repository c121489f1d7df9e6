// Translated texts used as printf formats. The status texts, the retry rows
// and a few messages are a translation that the code then fills with printf
// (the translation decides where the values go). A translation whose
// conversions do not fit the arguments would be undefined behaviour, so
// every such text is checked against the arguments the caller really passes
// before it reaches printf; tests/keyops checks the shipped translations
// against every caller with the same rule.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

// The kinds of arguments these texts receive.
enum class FormatArg
{
    String, // const char*: %s
    Int,    // int: %d %i %u %x %X %o %c, or a '*' width or precision
    U64     // uint64_t (unsigned long here): %lu %lx %lX %lo
};

// True when each conversion of the printf format takes the argument at its
// position with a fitting type and there are no more conversions than
// arguments: the conversions are a type-correct prefix of the arguments.
// "%%" is text. Positional arguments ("%1$s"), %n and unknown conversions
// never fit.
bool formatFitsArguments(const char* format, const FormatArg* args, size_t count);

// The kind of a C++ argument; only the three kinds above are passed.
template <typename T> constexpr FormatArg formatArgOf()
{
    using U = std::decay_t<T>;
    static_assert(std::is_same_v<U, const char*> || std::is_same_v<U, char*> ||
                      std::is_same_v<U, int> || std::is_same_v<U, unsigned long>,
                  "pass const char*, int or uint64_t");
    if constexpr (std::is_same_v<U, int>)
        return FormatArg::Int;
    else if constexpr (std::is_same_v<U, unsigned long>)
        return FormatArg::U64;
    else
        return FormatArg::String;
}
static_assert(std::is_same_v<uint64_t, unsigned long>, "%lu is the conversion of uint64_t");

// The translated format filled with the arguments. A format that does not fit
// them is returned as it is, never handed to printf.
template <typename... Args> QString formatTranslated(const QString& format, Args... args)
{
    static_assert(sizeof...(Args) > 0, "a text without values is no format");
    static constexpr FormatArg kinds[] = {formatArgOf<Args>()...};
    const QByteArray utf8 = format.toUtf8();
    if (!formatFitsArguments(utf8.constData(), kinds, sizeof...(Args)))
        return format;
    const int needed = snprintf(nullptr, 0, utf8.constData(), args...);
    if (needed < 0)
        return format;
    QByteArray out(needed + 1, '\0');
    snprintf(out.data(), size_t(out.size()), utf8.constData(), args...);
    out.resize(needed);
    return QString::fromUtf8(out);
}
