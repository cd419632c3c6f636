// How the machine and the moment are written down: WMI property values as text, the physical
// adapter's MAC address, local-time stamps, the UTC offset, the locale id, and the names of the
// crash dump and of the log copy handed to the log sender. Free of any Windows header.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace cvr {

// A local time as GetLocalTime gives it.
struct LocalTime {
    int year = 1601;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int milliseconds = 0;
};

// A WMI property value, reduced to what its text form needs.
struct PropertyValue {
    uint16_t vartype = 0;  // VARTYPE, VT_ARRAY and VT_BYREF bits included
    long number = 0;       // VT_I2, VT_I4, VT_BOOL
    std::u16string text;   // VT_BSTR
};

// "(Not set)", "%d", the string, "True"/"False", "(Safe Array, Values not converted)" or
// "(Not converted)", by variant type.
std::u16string PropertyText(const PropertyValue& value);

// Property name -> text form, ordered by plain code-unit comparison.
using PropertyMap = std::map<std::u16string, std::u16string>;

constexpr char16_t kNotSet[] = u"(Not set)";

// The MAC address of the first physical adapter that has one (before Windows 6 "PNPDeviceID"
// begins with "PCI", from 6 on "PhysicalAdapter" is "True"), with every ':' replaced by
// `replacement`; empty when no physical adapter has an address.
std::u16string PhysicalAdapterMac(const std::vector<PropertyMap>& adapters, int major_version,
                                  const std::u16string& replacement);

// "%04d%02d%02d%02d%02d%02d.ini"
std::u16string SessionFileName(const LocalTime& time);
// "%04d-%02d-%02d %02d:%02d:%02d"
std::u16string LocalTimeText(const LocalTime& time);
// "%04d-%02d-%02d %02d:%02d:%02d:%02d" (milliseconds in at least two digits)
std::u16string LocalTimeTextMs(const LocalTime& time);
// "UTC" + sign + hours and minutes of -bias (bias in minutes, UTC = local + bias).
std::u16string UtcOffsetText(long bias);
// The LCID in lower-case hexadecimal; "409" for 0.
std::u16string LocaleIdText(uint32_t lcid);

// "cvu_crash_%04d%02d%02d_%02d%02d%02d_%03d.mdmp"; for attempt > 0 "_<attempt>" comes before
// ".mdmp" (a dump of that name exists already).
std::u16string CrashDumpName(const LocalTime& time, int attempt = 0);
// "%04d-%02d-%02d_%02d-%02d-%02d": the stamp the log sender gets with "-t".
std::u16string LogTimeStamp(const LocalTime& time);
// "[cvrc-winlog] <stamp>.log": the log copy the log sender attaches.
std::u16string LogCopyName(const std::u16string& stamp);

// One argument of a command line, quoted so that CommandLineToArgvW and the C runtime read it
// back unchanged (an empty argument becomes "").
std::u16string QuoteArgument(const std::u16string& argument);

}  // namespace cvr
