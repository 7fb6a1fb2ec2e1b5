/*
 * Checks that the text is an http or https address with a host, then rebuilds it byte by byte, so
 * the result holds only the lower-case scheme, kept characters and percent escapes.
 */
#include "processor/WebAddress.h"

#include <cstring>
#include <string>

namespace
{
bool isHexDigit (unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isKept (unsigned char c)
{
    // strchr also finds the zero that ends its list, so a zero byte is ruled out first.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || (c != 0 && std::strchr ("-._~:/?#@&=+,;", c) != nullptr);
}
} // namespace

juce::String browserAddress (const juce::String& text)
{
    if (! text.contains ("://"))
        return {};

    const auto scheme = text.upToFirstOccurrenceOf ("://", false, false).toLowerCase();
    const auto rest = text.fromFirstOccurrenceOf ("://", false, false);
    // The host ends at the first slash, question mark or hash; a query straight after the scheme
    // leaves it empty.
    const auto host = rest.upToFirstOccurrenceOf ("/", false, false)
                          .upToFirstOccurrenceOf ("?", false, false)
                          .upToFirstOccurrenceOf ("#", false, false);
    if ((scheme != "http" && scheme != "https") || host.isEmpty())
        return {};

    const std::string bytes = rest.toStdString();
    std::string encoded = scheme.toStdString() + "://";
    static constexpr char hex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        const auto c = (unsigned char) bytes[i];
        // A percent sign stays only when two hex digits follow: %2F is copied, %zz becomes %25zz.
        const bool escape = c == '%' && i + 2 < bytes.size() && isHexDigit ((unsigned char) bytes[i + 1])
                            && isHexDigit ((unsigned char) bytes[i + 2]);
        if (escape || (c != '%' && isKept (c)))
            encoded += (char) c;
        else
        {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 0x0F];
        }
    }
    return juce::String (encoded);
}
