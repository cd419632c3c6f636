/*
 * Queries WMI over COM for the processor, memory, Windows edition and time zone facts and stores
 * them in m_facts. Collect sets up COM, security and the connection, then runs four queries in
 * turn through ForEachRow, whose callbacks pull single properties out with ReadString. The first
 * step that fails ends the run, and facts stored by earlier queries remain.
 */
#include "sendlog/info_collection.h"

#include <windows.h>
#include <oleauto.h>
#include <wbemcli.h>

#include "core/str_ext.h"
#include "core/system_info.h"

namespace {

const CLSID kWbemLocator = {
    0x4590f811, 0x1d3a, 0x11d0, {0x89, 0x1f, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};
const IID kIWbemLocator = {
    0xdc12a687, 0x737f, 0x11cf, {0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};

// The string value of a property, or false.
bool ReadString(IWbemClassObject* object, const WCHAR* name, std::u16string* out) {
    VARIANT value;
    VariantInit(&value);
    // The type check matters because a property without a value comes back as VT_NULL from a
    // successful Get; in that case `out` keeps its old content.
    bool ok = SUCCEEDED(object->Get(name, 0, &value, nullptr, nullptr)) &&
              V_VT(&value) == VT_BSTR && V_BSTR(&value);
    if (ok) {
        *out = StrExt::FromWide(V_BSTR(&value));
    }
    // Frees the BSTR held by the variant, so the text has to be copied out before this.
    VariantClear(&value);
    return ok;
}

// Runs the query and hands every row to `row`; false when the query cannot be started.
template <typename Row>
bool ForEachRow(IWbemServices* services, const WCHAR* text, Row row) {
    BSTR language = SysAllocString(L"WQL");
    BSTR query = SysAllocString(text);
    IEnumWbemClassObject* enumerator = nullptr;
    // Returning immediately means a fault in the query itself may only show up at the first Next,
    // which ends the loop rather than giving false.
    HRESULT result =
        services->ExecQuery(language, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                            nullptr, &enumerator);
    SysFreeString(language);
    SysFreeString(query);
    if (FAILED(result) || !enumerator) {
        return false;
    }
    for (;;) {
        IWbemClassObject* object = nullptr;
        ULONG returned = 0;
        result = enumerator->Next(kWmiTimeoutMs, 1, &object, &returned);
        // The end of the rows and a timeout are both success codes, so FAILED would miss them;
        // either one ends the loop and the rows seen so far count.
        if (result != WBEM_S_NO_ERROR || returned != 1 || !object) {
            break;
        }
        row(object);
        object->Release();
    }
    enumerator->Release();
    return true;
}

}  // namespace

int CInfoCollection::Collect() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        return -1;
    }
    IWbemLocator* locator = nullptr;
    IWbemServices* services = nullptr;
    // Captures by reference, so it releases whatever exists when it is called; the interfaces must
    // go before CoUninitialize.
    auto fail = [&]() {
        if (services) {
            services->Release();
        }
        if (locator) {
            locator->Release();
        }
        CoUninitialize();
        return -1;
    };
    HRESULT result = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                          RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    // Security is set once per process; RPC_E_TOO_LATE means it is already in place, and the work
    // goes on with that.
    if (FAILED(result) && result != RPC_E_TOO_LATE) {
        return fail();
    }
    if (FAILED(CoCreateInstance(kWbemLocator, nullptr, CLSCTX_INPROC_SERVER, kIWbemLocator,
                                reinterpret_cast<void**>(&locator)))) {
        locator = nullptr;
        return fail();
    }
    BSTR space = SysAllocString(L"ROOT\\cimv2");
    result =
        locator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services);
    SysFreeString(space);
    if (FAILED(result)) {
        services = nullptr;
        return fail();
    }
    if (FAILED(CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                 RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                                 EOAC_NONE))) {
        return fail();
    }
    std::u16string text;
    if (!ForEachRow(services, L"SELECT * FROM Win32_Processor", [&](IWbemClassObject* row) {
            if (ReadString(row, L"Name", &text)) {
                m_facts.processors.push_back(text);
            }
        })) {
        return fail();
    }
    if (!ForEachRow(services, L"SELECT * FROM Win32_PhysicalMemory", [&](IWbemClassObject* row) {
            // WMI hands 64-bit integers over as strings, so ReadString accepts the capacity.
            if (ReadString(row, L"Capacity", &text)) {
                m_facts.capacities.push_back(text);
            }
        })) {
        return fail();
    }
    if (!ForEachRow(services, L"SELECT * FROM Win32_OperatingSystem", [&](IWbemClassObject* row) {
            if (ReadString(row, L"Caption", &text)) {
                // Assigns, while the architecture below appends, so the order counts: "Windows 11
                // Pro" and "64-bit" give "Windows 11 Pro 64-bit".
                m_facts.os = sendlog::TrimTrailingBlanks(text) + u" ";
            }
            if (ReadString(row, L"OSArchitecture", &text)) {
                m_facts.os += text;
            }
        })) {
        return fail();
    }
    if (!ForEachRow(services, L"SELECT * FROM Win32_TimeZone", [&](IWbemClassObject* row) {
            if (ReadString(row, L"Caption", &text)) {
                m_facts.location = text;
            }
        })) {
        return fail();
    }
    services->Release();
    locator->Release();
    CoUninitialize();
    return 0;
}
