/*
 * Checks a printf-style format against the kinds of arguments it will be given, walking each
 * conversion and taking the next expected kind in order. Only %s, the int conversions, %c and
 * single-l unsigned ones pass; anything else makes the whole check false. Arguments left after the
 * last conversion are not checked.
 */
#include "MessageFormat.h"

#include <cctype>
#include <cstring>

namespace
{

bool isFlag(char c)
{
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0' || c == '\'';
}

// Takes the next argument, which must be of kind `want`.
bool take(const FormatArg* args, size_t count, size_t& next, FormatArg want)
{
    // Running out of arguments and a mismatched kind both fail.
    if (next >= count || args[next] != want)
        return false;
    ++next;
    return true;
}

// A width or a precision: digits, or '*' that takes an int argument.
bool skipNumber(const char*& p, const FormatArg* args, size_t count, size_t& next)
{
    if (*p == '*')
    {
        ++p;
        return take(args, count, next, FormatArg::Int);
    }
    while (isdigit(static_cast<unsigned char>(*p)))
        ++p;
    return true;
}

} // namespace

bool formatFitsArguments(const char* format, const FormatArg* args, size_t count)
{
    if (!format)
        return false;
    size_t next = 0;
    for (const char* p = format; *p; ++p)
    {
        if (*p != '%')
            continue;
        ++p;
        // "%%" prints a percent and takes no argument; the loop's ++p skips the second '%'.
        if (*p == '%')
            continue;
        // "%1$s" and the like: the order of the arguments would be the
        // translation's to choose.
        const char* digits = p;
        while (isdigit(static_cast<unsigned char>(*digits)))
            ++digits;
        if (*digits == '$')
            return false;
        while (isFlag(*p))
            ++p;
        // For "%-*d" with {Int, Int}, the star takes the first Int and d takes the second.
        if (!skipNumber(p, args, count, next))
            return false;
        if (*p == '.')
        {
            ++p;
            if (!skipNumber(p, args, count, next))
                return false;
        }
        int longs = 0;
        bool otherLength = false;
        while (*p == 'l' || *p == 'h' || *p == 'L' || *p == 'q' || *p == 'j' || *p == 'z' ||
               *p == 't')
        {
            if (*p == 'l')
                ++longs;
            else
                otherLength = true;
            ++p;
        }
        // A lone '%' at the end reaches '\0' here; failing stops the loop from stepping past the
        // terminator.
        if (otherLength || longs > 1 || *p == '\0')
            return false;
        const char conversion = *p;
        FormatArg want;
        if (longs == 1)
        {
            // "%lu" needs U64; "%ld" and "%lld" fail.
            if (!strchr("uxXo", conversion))
                return false;
            want = FormatArg::U64;
        }
        else if (conversion == 's')
            want = FormatArg::String;
        else if (strchr("diuxXoc", conversion))
            want = FormatArg::Int;
        else
            return false; // %n, floating point, pointers, anything unknown
        if (!take(args, count, next, want))
            return false;
    }
    return true;
}
