/*
 * Renders system facts as text: property values, an adapter's hardware address, times, file names
 * and quoted arguments. Most functions pass a printf pattern to Format, which widens the ASCII
 * result to UTF-16. PropertyText and PhysicalAdapterMac are linked by their wording, since the
 * adapter search compares against "True" and kNotSet.
 */
#include "core/portable/system_facts_text.h"

#include <cstdio>

namespace cvr {

namespace {

std::u16string Ascii(const char* text) {
    std::u16string out;
    for (; *text; ++text) {
        out += char16_t(static_cast<unsigned char>(*text));
    }
    return out;
}

template <typename... Args>
std::u16string Format(const char* format, Args... args) {
    // snprintf cuts anything beyond 95 characters, so this suits short patterns only.
    char buffer[96];
    std::snprintf(buffer, sizeof(buffer), format, args...);
    return Ascii(buffer);
}

// Variant types (wtypes.h).
constexpr uint16_t kVtEmpty = 0, kVtNull = 1, kVtI2 = 2, kVtI4 = 3, kVtBstr = 8, kVtBool = 11,
                   kVtSafeArray = 27;

}  // namespace

std::u16string PropertyText(const PropertyValue& value) {
    switch (value.vartype) {
        case kVtNull:
            return kNotSet;
        case kVtI2:
            // Narrowing to 16 bits first restores the sign: 0xFFFF prints as -1.
            return Format("%d", int(int16_t(value.number)));
        case kVtI4:
            return Format("%d", int(int32_t(value.number)));
        case kVtBstr:
            return value.text;
        case kVtBool:
            return value.number ? u"True" : u"False";
        case kVtSafeArray:
            return u"(Safe Array, Values not converted)";
        case kVtEmpty:
        default:
            return u"(Not converted)";
    }
}

std::u16string PhysicalAdapterMac(const std::vector<PropertyMap>& adapters, int major_version,
                                  const std::u16string& replacement) {
    auto text_of = [](const PropertyMap& map, const char16_t* name) {
        auto found = map.find(name);
        return found == map.end() ? std::u16string() : found->second;
    };
    for (const auto& adapter : adapters) {
        // Up to major version 5 the device id's "PCI" prefix decides, later the PhysicalAdapter
        // property. A missing property reads as empty and so counts as not physical.
        bool physical = major_version <= 5
                            ? text_of(adapter, u"PNPDeviceID").compare(0, 3, u"PCI") == 0
                            : text_of(adapter, u"PhysicalAdapter") == u"True";
        if (!physical) {
            continue;
        }
        std::u16string mac = text_of(adapter, u"MACAddress");
        // An adapter without an address does not end the search; the first physical one that has
        // an address wins.
        if (mac.empty() || mac == kNotSet) {
            continue;
        }
        std::u16string out;
        for (char16_t c : mac) {
            if (c == u':') {
                out += replacement;
            } else {
                out += c;
            }
        }
        return out;
    }
    return std::u16string();
}

std::u16string SessionFileName(const LocalTime& t) {
    return Format("%04d%02d%02d%02d%02d%02d.ini", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
}

std::u16string LocalTimeText(const LocalTime& t) {
    return Format("%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
}

std::u16string LocalTimeTextMs(const LocalTime& t) {
    return Format("%04d-%02d-%02d %02d:%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.milliseconds);
}

std::u16string UtcOffsetText(long bias) {
    // The bias is what must be added to local time to reach UTC, so its sign is turned: -60 gives
    // "UTC+0100".
    long long minutes = -(long long)bias;
    char sign = minutes >= 0 ? '+' : '-';
    // The sign is already noted, so hours and minutes are split from a positive number: bias 210
    // gives "UTC-0330".
    if (minutes < 0) {
        minutes = -minutes;
    }
    return Format("UTC%c%02lld%02lld", sign, minutes / 60, minutes % 60);
}

std::u16string LocaleIdText(uint32_t lcid) {
    // Zero falls back to "409"; other values are hexadecimal without a prefix, so 1031 gives
    // "407".
    return lcid == 0 ? u"409" : Format("%x", unsigned(lcid));
}

std::u16string CrashDumpName(const LocalTime& t, int attempt) {
    std::u16string name = Format("cvu_crash_%04d%02d%02d_%02d%02d%02d_%03d", t.year, t.month, t.day,
                                 t.hour, t.minute, t.second, t.milliseconds);
    // The first attempt, 0, has no suffix; attempt 2 adds "_2" before the extension, giving a
    // retry its own name.
    if (attempt > 0) {
        name += Format("_%d", attempt);
    }
    return name + u".mdmp";
}

std::u16string LogTimeStamp(const LocalTime& t) {
    return Format("%04d-%02d-%02d_%02d-%02d-%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
}

std::u16string LogCopyName(const std::u16string& stamp) {
    return u"[cvrc-winlog] " + stamp + u".log";
}

std::u16string QuoteArgument(const std::u16string& argument) {
    // Backslashes are literal unless they come before a quotation mark: those are doubled, and
    // so are the ones before the closing quotation mark.
    std::u16string out = u"\"";
    // Backslashes are held back until the next character shows whether they must be doubled.
    size_t backslashes = 0;
    for (char16_t c : argument) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        if (c == u'"') {
            // The run is doubled and one more escapes the mark itself: one backslash before a
            // quotation mark becomes three.
            out.append(backslashes * 2 + 1, u'\\');
        } else {
            out.append(backslashes, u'\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, u'\\');
    return out + u"\"";
}

}  // namespace cvr
