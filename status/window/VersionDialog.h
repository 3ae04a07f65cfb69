// VersionDialog: the version box of the status window's system menu, with the
// versions of the driver, the framework library, this module, the
// communication library and the background receiver; and the lookups it uses.
#pragma once

#include <string>

#include "vl/afx.h"

// Full path of the framework library VLWATCH3.DLL, or empty when it is not
// there. A path named by the driver key's VLWATCH value is returned as it is.
std::string FindFrameworkFile();
// The same for the background receiver VLLISTN3.EXE (value VLLISTN).
std::string FindReceiverFile();
// 1 with the file's product version in out; 0 with out empty when the file,
// its version resource, its translation table or the string is missing.
int ReadProductVersion(const char* path, std::string& out);

class VersionDialog : public vl::afx::Dialog {
public:
    static constexpr UINT kTemplate = 104;
    static constexpr int kDriver = 289;
    static constexpr int kFramework = 290;
    static constexpr int kStatusModule = 291;
    static constexpr int kCommLibrary = 292;
    static constexpr int kReceiver = 293;

    explicit VersionDialog(vl::afx::Wnd* parent = nullptr);
    BOOL OnInitDialog() override;
    void DoDataExchange(vl::afx::DataExchange* dx) override;

    vl::afx::Static m_driver;
    vl::afx::Static m_framework;
    vl::afx::Static m_status_module;
    vl::afx::Static m_comm_library;
    vl::afx::Static m_receiver;
};
