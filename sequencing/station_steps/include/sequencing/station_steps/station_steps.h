// The identity, version, update and finishing steps of a run: run start, barcode,
// firmware reset, boot loader and firmware version checks, the update step for the boot
// loader (3) and the firmware (5), the update wait step, the end step and the error step.
// Each runs on the run thread with the main window and follows the step protocol of the
// run driver (clear bTestNext, record its slot, advance / wait / fail).
#pragma once

#include <string>

#include "link/records.h"
#include "station_model/main_window.h"

// The barcode of the run: written by the barcode step, read by the log and the panel.
extern std::string strBarcode;

// Entered when the operator asks for the default (Default, Esc, or no barcode given).
inline constexpr const char* kDefaultBarcode = "DEFAULTBARCODE999999999";
// The longest barcode the barcode dialog accepts.
inline constexpr std::size_t kMaxBarcodeLength = 24;

int RunStartStep(MainWindow& wnd);         // -1
int BarcodeStep(MainWindow& wnd);          // 0
int FwResetStep(MainWindow& wnd);          // 1
int BootVersionCheckStep(MainWindow& wnd); // 2
int FwVersionCheckStep(MainWindow& wnd);   // 4
// 3 and 5: m_bBootUpdate says which. 0 when skipped on the serial link, else 1.
int UpdateStep(MainWindow& wnd);
// 99998, after the flash programming thread handed over: 1 when the controller came back
// as expected, 0 on failure (then the error step follows).
int UpdateWaitStep(MainWindow& wnd);
int EndStep(MainWindow& wnd);   // 23
int ErrorStep(MainWindow& wnd); // 11111

// The station's share of ending a run whose controller was lost (the driver sets the end
// time, shows NG, resets the run state and re-arms timer 1005): the log when [LOG] is 1,
// the update and reset timers stopped, the menus back to idle. No controller command.
void OnRunLost(MainWindow& wnd);

// Registers every step above with the run driver.
void RegisterStationSteps();
