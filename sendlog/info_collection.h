// The system facts of a problem report, gathered once from WMI (ROOT\cimv2): processor names,
// memory module sizes, the Windows edition with its architecture, and the time zone.
#pragma once

#include <string>
#include <vector>

#include "sendlog/portable/report.h"

class CInfoCollection {
public:
    virtual ~CInfoCollection() = default;

    // 0 when every step ran; -1 at the first that failed (what was gathered stays).
    int Collect();

    std::u16string GetOS() const { return m_facts.os; }
    std::u16string GetLocation() const { return m_facts.location; }
    const sendlog::SystemFacts& Facts() const { return m_facts; }

private:
    sendlog::SystemFacts m_facts;
};
