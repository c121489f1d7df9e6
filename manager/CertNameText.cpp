/*
 * Turns mbedTLS distinguished names into text and cuts the common name out of such text; both work
 * on fixed buffers, so long names are truncated.
 */
#include "CertNameText.h"

#include <mbedtls/x509.h>

#include <cstring>

std::string certDnText(const mbedtls_x509_name* dn)
{
    char text[1024] = {0};
    if (dn != nullptr && mbedtls_x509_dn_gets(text, sizeof text, dn) < 0)
        text[0] = '\0';
    return text;
}

void certCommonName(const char* dnText, char* out, size_t room)
{
    if (dnText == nullptr || out == nullptr || room == 0)
        return;
    const char* start = strstr(dnText, "CN=");
    size_t len;
    if (start == nullptr)
    {
        start = dnText;
        len = strlen(dnText);
    }
    else
    {
        start += 3;
        const char* comma = strchr(start, ',');
        len = comma ? size_t(comma - start) : strlen(start);
    }
    // Example: "O=Org, CN=Key One, OU=Unit" with room 4 gives "Key".
    if (len > room - 1)
        len = room - 1;
    memcpy(out, start, len);
    out[len] = '\0';
}
