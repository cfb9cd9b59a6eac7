// Device scan and identification, the port-mapping modes and the device-change handling.
#include "Mainform.h"

namespace gwf = gw::forms;

void TvclMainForm::vclBtnScanClick(gwf::Component*) {}
void TvclMainForm::OnWMDeviceChange(const gw::io::UsbDeviceChange&) {}
void TvclMainForm::ResetPortInfo() {}
void TvclMainForm::DeviceChangeTimerTimer(gwf::Component*) {}
void TvclMainForm::vclChangeDevTimerTimer(gwf::Component*) {}
void TvclMainForm::vclMItemSequenceMappingClick(gwf::Component*) {}
void TvclMainForm::vclMItemDetectDeviceClick(gwf::Component*) {}
void TvclMainForm::vclMItemEEPROMMappingClick(gwf::Component*) {}
void TvclMainForm::vclMItemAutoDetectMappingClick(gwf::Component*) {}
void TvclMainForm::vclMItemSPDetectClick(gwf::Component*) {}
