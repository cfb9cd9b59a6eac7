// The "Logs Data" window: per-drive information texts (the USB Disk Info viewer, card-information runs).
#pragma once

#include "platform/forms/Forms.h"

class TvclFormMPLogs : public gw::forms::Form {
public:
    TvclFormMPLogs();

    void FormCreate(gw::forms::Component* sender);
    void FormResize(gw::forms::Component* sender);
    void vclbtnReadClick(gw::forms::Component* sender);

    gw::forms::PageControl vclPageCTLLogsData{this, "vclPageCTLLogsData"};
    gw::forms::TabSheet vclTabSHLogsData{&vclPageCTLLogsData, "vclTabSHLogsData", "Logs Data"};
    gw::forms::Memo vclMemoLogsData{&vclTabSHLogsData, "vclMemoLogsData"};
};
