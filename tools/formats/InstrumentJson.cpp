/*
 * Converts an instrument description to JSON text and back. Both directions walk the same field
 * tables, copying values between raw record bytes and JSON properties by offset, so names and
 * types agree on both sides. Reading goes in a fixed order: a UTF-8 check, a scan for what the
 * parser cannot take, the parse itself, then defaults, which the values present in the text
 * overwrite. The first problem ends the reading with false and a message.
 */
#include "tools/formats/InstrumentJson.h"

#include "tools/formats/InstrumentDefaults.h"
#include "tools/formats/RecordFields.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

namespace orvello::tools
{
namespace
{
juce::String fromBytes (const std::string& text) { return juce::String::fromUTF8 (text.data(), (int) text.size()); }
std::string toBytes (const juce::String& text) { return text.toStdString(); }

// Eight digits with leading zeros: 255 becomes 0x000000FF. Upper case is applied before the prefix
// is joined, so the x stays small.
juce::String hexOf (std::uint32_t value) { return "0x" + juce::String::toHexString ((juce::int64) value).paddedLeft ('0', 8).toUpperCase(); }

juce::var floatValue (float value)
{
    // JSON has no numeral for infinity or NaN, so those go out as their bits: positive infinity
    // becomes the string 0x7F800000, which JsonReader::record() turns back into the same float.
    if (! std::isfinite (value))
    {
        std::uint32_t bits;
        std::memcpy (&bits, &value, 4);
        return hexOf (bits);
    }
    // The shortest text that reads back as the same float, so 0.7f prints as 0.7.
    char text[32];
    // Converting 0.7f straight to double would give 0.699999988. to_chars writes no terminating
    // zero, so the text ends at result.ptr.
    const auto result = std::to_chars (text, text + sizeof (text), value);
    return std::strtod (std::string (text, result.ptr).c_str(), nullptr);
}

// What the framework's parser mishandles is refused before it sees it: the integer part of a
// number longer than a signed 64-bit integer (it overflows), an empty key (it asserts) and
// nesting deeper than an instrument ever needs (it recurses until the stack runs out).
// False (with error) for any of them.
bool fitsTheParser (const std::string& text, std::string& error)
{
    // One pass over the text, with containers as the stack of open brackets. Other syntax errors
    // are left to the parser; inString keeps brackets and digits inside strings from being
    // counted.
    constexpr std::size_t deepestNesting = 64;
    bool inString = false;
    std::size_t stringStart = 0;
    std::vector<char> containers;
    int line = 1;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        line += c == '\n' ? 1 : 0;
        if (inString)
        {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (c == '\\')
                ++i;
            else if (c == '"')
            {
                inString = false;
                // A string is a key when the innermost open bracket is { and the last character
                // before it that is not blank is { or a comma. After a colon it is a value, and
                // inside a list an entry; both may be empty.
                const auto before = stringStart == 0 ? std::string::npos : text.find_last_not_of (" \t\r\n", stringStart - 1);
                const bool keyPlace = ! containers.empty() && containers.back() == '{' && before != std::string::npos
                                   && (text[before] == '{' || text[before] == ',');
                if (i == stringStart + 1 && keyPlace)
                    return (error = "invalid JSON: line " + std::to_string (line) + ": an empty key"), false;
            }
            continue;
        }
        if (c == '"')
        {
            inString = true;
            stringStart = i;
            continue;
        }
        // The check comes before the push: 64 open brackets are accepted, the 65th is refused.
        if ((c == '{' || c == '[') && containers.size() == deepestNesting)
            return (error = "invalid JSON: line " + std::to_string (line) + ": nested deeper than " + std::to_string (deepestNesting)
                          + " levels"), false;
        if (c == '{' || c == '[')
            containers.push_back (c);
        else if ((c == '}' || c == ']') && ! containers.empty())
            containers.pop_back();
        // A number's integer part starts at a digit after neither a digit, a point nor an exponent.
        const char before = i > 0 ? text[i - 1] : ' ';
        const char twoBefore = i > 1 ? text[i - 2] : ' ';
        // In 12.5e-30 just the 12 is measured: the 5 follows a point, the 3 follows the sign of an
        // exponent, and the 0 follows a digit.
        const bool exponentSign = (before == '-' || before == '+') && (twoBefore == 'e' || twoBefore == 'E');
        if (c < '0' || c > '9' || std::strchr ("0123456789.eE", before) != nullptr || exponentSign)
            continue;
        std::uint64_t value = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        {
            const auto digit = static_cast<std::uint64_t> (text[i] - '0');
            // Tested before multiplying, so value cannot wrap. After 922337203685477580 a further
            // 7 gives exactly the largest signed 64-bit integer and passes; an 8 is refused.
            if (value > (static_cast<std::uint64_t> (INT64_MAX) - digit) / 10)
            {
                error = "invalid JSON: line " + std::to_string (line) + ": a number with more digits than a 64-bit integer holds";
                return false;
            }
            value = value * 10 + digit;
        }
        // The inner loop stopped on the character after the number. Stepping back lets the outer
        // loop see it, which matters when it is a bracket or a line break.
        --i;
    }
    return true;
}

// The framework counts lists as objects too; a record needs a real one, or its keys are not there.
bool isObject (const juce::var& v) { return v.getDynamicObject() != nullptr && ! v.isArray(); }

const std::uint8_t* bytesOf (const void* record) { return static_cast<const std::uint8_t*> (record); }

// Adds one property per table field to object and returns a var that shares ownership of it.
// Properties the caller set before, such as a name, stay in front.
juce::var recordObject (const void* record, const RecordLayout& layout, juce::DynamicObject* object)
{
    const auto* bytes = bytesOf (record);
    for (const auto& field : layout.fields)
    {
        const auto* at = bytes + field.offset;
        switch (field.type)
        {
            case RecordField::Type::int32:
            {
                std::int32_t v;
                // Copied rather than read through a cast pointer, which would need the bytes to be
                // aligned for the type.
                std::memcpy (&v, at, 4);
                object->setProperty (field.name, v);
                break;
            }
            case RecordField::Type::uint32:
            {
                std::uint32_t v;
                std::memcpy (&v, at, 4);
                object->setProperty (field.name, hexOf (v));
                break;
            }
            case RecordField::Type::uint64:
            {
                // The framework's integers are signed, so a value with all 64 bits set prints as
                // -1; reading copies the same eight bytes back.
                std::int64_t v;
                std::memcpy (&v, at, 8);
                object->setProperty (field.name, (juce::int64) v);
                break;
            }
            case RecordField::Type::float32:
            {
                float v;
                std::memcpy (&v, at, 4);
                object->setProperty (field.name, floatValue (v));
                break;
            }
        }
    }
    return object;
}

// Typed access to parsed JSON. Each check puts its message into the caller's error string through
// fail() and returns false, so callers can pass the result straight on; the string must outlive
// the reader.
class JsonReader
{
public:
    explicit JsonReader (std::string& errorText) : error (errorText) {}

    bool fail (const juce::String& where, const juce::String& what)
    {
        error = (where + ": " + what).toStdString();
        return false;
    }

    bool onlyKnownKeys (const juce::var& object, const std::set<juce::String>& known, const juce::String& where)
    {
        if (! isObject (object))
            return fail (where, "expected an object");
        // An unknown key is an error, so a misspelt name is reported instead of quietly leaving
        // the default in place.
        for (const auto& property : object.getDynamicObject()->getProperties())
            if (known.count (property.name.toString()) == 0)
                return fail (where, "unknown key \"" + property.name.toString() + "\"");
        return true;
    }

    bool text (const juce::var& object, const char* key, std::string& value, const juce::String& where)
    {
        // A missing key is no error and leaves value alone, which is how the defaults survive.
        if (! object.hasProperty (key))
            return true;
        const auto& v = object[key];
        if (! v.isString())
            return fail (where + "." + key, "expected a string");
        value = toBytes (v.toString());
        return true;
    }

    bool integer (const juce::var& v, juce::int64 minimum, juce::int64 maximum, juce::int64& result, const juce::String& where)
    {
        // Takes an integer, a whole double such as 1.0e3, or a hexadecimal string as hexOf()
        // writes it. The bound of 9.0e18 lies below 2^63, about 9.22e18, so the conversion from
        // double cannot overflow.
        if (v.isInt() || v.isInt64())
            result = (juce::int64) v;
        else if (v.isDouble() && std::floor ((double) v) == (double) v && std::abs ((double) v) < 9.0e18)
            result = (juce::int64) (double) v;
        else if (v.isString() && v.toString().startsWithIgnoreCase ("0x") && v.toString().length() > 2
                 && v.toString().substring (2).containsOnly ("0123456789abcdefABCDEF"))
            result = v.toString().substring (2).getHexValue64();
        else
            return fail (where, "expected an integer");
        // Callers pass the range of the type they store, so their narrowing casts lose nothing:
        // 0xFFFFFFFF fits a uint32 field but is out of range for an int32 one.
        if (result < minimum || result > maximum)
            return fail (where, "out of range");
        return true;
    }

    // Overwrites just the fields present in object, so destination has to hold a complete record
    // beforehand. otherKeys is taken by value because the field names are added to it. On failure,
    // earlier fields may already be stored.
    bool record (const juce::var& object, void* destination, const RecordLayout& layout, const juce::String& where,
                 std::set<juce::String> otherKeys)
    {
        if (! isObject (object))
            return fail (where, "expected an object");
        auto* bytes = static_cast<std::uint8_t*> (destination);
        for (const auto& field : layout.fields)
        {
            otherKeys.insert (field.name);
            if (! object.hasProperty (field.name))
                continue;
            const auto& v = object[field.name];
            const juce::String at = where + "." + field.name;
            juce::int64 number = 0;
            switch (field.type)
            {
                case RecordField::Type::int32:
                {
                    if (! integer (v, INT32_MIN, INT32_MAX, number, at))
                        return false;
                    const auto value = (std::int32_t) number;
                    std::memcpy (bytes + field.offset, &value, 4);
                    break;
                }
                case RecordField::Type::uint32:
                {
                    if (! integer (v, 0, UINT32_MAX, number, at))
                        return false;
                    const auto value = (std::uint32_t) number;
                    std::memcpy (bytes + field.offset, &value, 4);
                    break;
                }
                case RecordField::Type::uint64:
                {
                    if (! integer (v, INT64_MIN, INT64_MAX, number, at))
                        return false;
                    std::memcpy (bytes + field.offset, &number, 8);
                    break;
                }
                case RecordField::Type::float32:
                {
                    float value = 0.0f;
                    if (v.isString())
                    {
                        // Raw bits, the form non-finite values are printed in.
                        if (! integer (v, 0, UINT32_MAX, number, at))
                            return false;
                        // The string 0x3F800000 therefore gives 1.0, not 1065353216.
                        const auto bits = (std::uint32_t) number;
                        std::memcpy (&value, &bits, 4);
                    }
                    else if (v.isInt() || v.isInt64() || v.isDouble())
                        value = (float) (double) v;
                    else
                        return fail (at, "expected a number");
                    std::memcpy (bytes + field.offset, &value, 4);
                    break;
                }
            }
        }
        // Unknown keys can be judged only now that all field names have joined otherKeys.
        return onlyKnownKeys (object, otherKeys, where);
    }

private:
    std::string& error;
};
} // namespace

std::string InstrumentJson::toJson (const QdxWriter& description, const std::filesystem::path& instrumentFile)
{
    auto* root = new juce::DynamicObject();
    // The var takes the first reference to the object and keeps it alive; root stays usable as a
    // plain pointer while rootVar exists.
    juce::var rootVar (root);
    if (! instrumentFile.empty())
        root->setProperty ("sampleSource", fromBytes (instrumentFile.string()));
    root->setProperty ("version", description.version);
    root->setProperty ("embedded", description.embedSamples);
    root->setProperty ("name", fromBytes (description.name));
    root->setProperty ("vendor", fromBytes (description.vendor));
    root->setProperty ("extraText", fromBytes (description.extraText));
    root->setProperty ("settings", recordObject (&description.settings, settingsLayout(), new juce::DynamicObject()));
    root->setProperty ("backgroundImage", juce::Base64::toBase64 (description.backgroundImage.data(), description.backgroundImage.size()));
    root->setProperty ("layout", fromBytes (description.layoutXml));
    juce::Array<juce::var> reserved;
    for (const auto& text : description.reservedTexts)
        reserved.add (fromBytes (text));
    // The list is copied into the property, so it has to be complete by here; the same holds for
    // zones and groups below.
    root->setProperty ("reservedTexts", reserved);
    juce::Array<juce::var> groups;
    for (const auto& group : description.groups)
    {
        auto* groupObject = new juce::DynamicObject();
        groupObject->setProperty ("name", fromBytes (group.name));
        // groupVar holds the reference that keeps groupObject alive, so the zones can still be
        // added through the pointer below.
        juce::var groupVar = recordObject (&group.record, groupLayout(), groupObject);
        juce::Array<juce::var> zones;
        for (const auto& zone : group.zones)
        {
            auto* zoneObject = new juce::DynamicObject();
            zoneObject->setProperty ("sample", fromBytes (zone.samplePath));
            zones.add (recordObject (&zone.record, zoneLayout(), zoneObject));
        }
        groupObject->setProperty ("zones", zones);
        groups.add (groupVar);
    }
    root->setProperty ("groups", groups);
    return juce::JSON::toString (rootVar, false).toStdString() + "\n";
}

// Anything that fails before the defaults are assigned leaves description and sampleSource
// untouched. A later failure leaves them partly filled, so they are complete only when the result
// is true.
bool InstrumentJson::fromJson (const std::string& text, QdxWriter& description, std::string& sampleSource,
                               std::string& error, const ZoneDefaults& zoneDefaults)
{
    // Bytes that are not UTF-8 would reach the parser as other characters, digits among them.
    if (! juce::CharPointer_UTF8::isValidString (text.data(), static_cast<int> (std::min<std::size_t> (text.size(), INT32_MAX))))
        return (error = "invalid JSON: the text is not UTF-8"), false;
    if (! fitsTheParser (text, error))
        return false;
    juce::var root;
    const auto result = juce::JSON::parse (juce::String::fromUTF8 (text.data(), (int) text.size()), root);
    if (result.failed())
        return (error = "invalid JSON: " + result.getErrorMessage().toStdString()), false;
    JsonReader reader (error);
    if (! isObject (root))
        return reader.fail ("instrument", "expected an object");
    if (! reader.onlyKnownKeys (root, { "sampleSource", "version", "embedded", "name", "vendor", "extraText", "settings", "backgroundImage",
                                        "layout", "reservedTexts", "groups" }, "instrument"))
        return false;

    description = InstrumentDefaults::instrument();
    sampleSource.clear();
    // Read ahead of the groups because zoneDefaults is given it for each zone.
    if (! reader.text (root, "sampleSource", sampleSource, "instrument"))
        return false;
    if (root.hasProperty ("version"))
    {
        juce::int64 version = 0;
        // 200 is also the lowest version InstrumentFileParser accepts.
        if (! reader.integer (root["version"], 200, INT32_MAX, version, "version"))
            return false;
        description.version = (std::int32_t) version;
    }
    if (root.hasProperty ("embedded"))
    {
        if (! root["embedded"].isBool())
            return reader.fail ("embedded", "expected true or false");
        description.embedSamples = (bool) root["embedded"];
    }
    if (! reader.text (root, "name", description.name, "instrument") || ! reader.text (root, "vendor", description.vendor, "instrument")
        || ! reader.text (root, "extraText", description.extraText, "instrument") || ! reader.text (root, "layout", description.layoutXml, "instrument"))
        return false;
    // The settings already hold a new engine's values, so the object may name just some of them.
    if (root.hasProperty ("settings") && ! reader.record (root["settings"], &description.settings, settingsLayout(), "settings", {}))
        return false;
    if (root.hasProperty ("backgroundImage"))
    {
        juce::MemoryOutputStream image;
        if (! root["backgroundImage"].isString() || ! juce::Base64::convertFromBase64 (image, root["backgroundImage"].toString()))
            return reader.fail ("backgroundImage", "expected base64 text");
        const auto* data = static_cast<const std::uint8_t*> (image.getData());
        description.backgroundImage.assign (data, data + image.getDataSize());
    }
    if (root.hasProperty ("reservedTexts"))
    {
        const auto* list = root["reservedTexts"].getArray();
        if (list == nullptr)
            return reader.fail ("reservedTexts", "expected a list of strings");
        for (const auto& entry : *list)
        {
            if (! entry.isString())
                return reader.fail ("reservedTexts", "expected a list of strings");
            description.reservedTexts.push_back (toBytes (entry.toString()));
        }
    }
    if (root.hasProperty ("groups"))
    {
        const auto* groups = root["groups"].getArray();
        if (groups == nullptr)
            return reader.fail ("groups", "expected a list");
        for (int g = 0; g < groups->size(); ++g)
        {
            const auto& groupVar = groups->getReference (g);
            const juce::String where = "groups[" + juce::String (g) + "]";
            QdxWriter::Group group;
            group.record = InstrumentDefaults::groupRecord();
            // record() also establishes that groupVar is an object, so it runs before the name is
            // read. The keys name and zones are passed along because they are handled here,
            // outside the field loop, and would otherwise count as unknown.
            if (! reader.record (groupVar, &group.record, groupLayout(), where, { "name", "zones" }) || ! reader.text (groupVar, "name", group.name, where))
                return false;
            if (groupVar.hasProperty ("zones"))
            {
                const auto* zones = groupVar["zones"].getArray();
                if (zones == nullptr)
                    return reader.fail (where + ".zones", "expected a list");
                for (int z = 0; z < zones->size(); ++z)
                {
                    const auto& zoneVar = zones->getReference (z);
                    const juce::String zoneWhere = where + ".zones[" + juce::String (z) + "]";
                    QdxWriter::Zone zone;
                    // The sample path is the one key a zone cannot leave out. Places in messages
                    // count from 0, as in groups[0].zones[2].
                    if (! isObject (zoneVar) || ! zoneVar["sample"].isString())
                        return reader.fail (zoneWhere, "expected an object with a \"sample\" string");
                    zone.samplePath = toBytes (zoneVar["sample"].toString());
                    // Starting values come from zoneDefaults when it is set, otherwise from the
                    // plain zone record. The fields in the text are applied afterwards, so an
                    // explicit value wins over either.
                    zone.record = zoneDefaults ? zoneDefaults (sampleSource, zone.samplePath) : InstrumentDefaults::zoneRecord();
                    if (! reader.record (zoneVar, &zone.record, zoneLayout(), zoneWhere, { "sample" }))
                        return false;
                    group.zones.push_back (std::move (zone));
                }
            }
            description.groups.push_back (std::move (group));
        }
    }
    return true;
}

} // namespace orvello::tools
