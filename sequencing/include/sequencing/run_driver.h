// The test run driver: the run thread that dispatches the steps of TestStepList, the
// table of step functions it dispatches to, and the tick counter of timer 1007.
#pragma once

#include "link/records.h"
#include "station_model/main_window.h"
#include "station_model/run_state.h"

// A step: runs on the run thread with the main window, follows the step protocol (clear
// bTestNext, set nRunningStep, record the result and comment, then advance, fail or wait).
// The drawing short steps (15, 16) return 0 to give the run up; other results are ignored.
using StepFunction = int (*)(MainWindow&);

// Registers the function the driver runs for an identifier: -1 (run start), 0..21, 23
// (end), 11111 (error step) or 99998 (update wait). For 7 and 8 this is the variant run
// when [SIGNATURE] is 0; RegisterSignatureStep gives the one run when it is nonzero. 9 is
// registered as its own function (OS Test 1 with TDM). 3 and 5 may share one function:
// the driver sets m_bBootUpdate before it runs. Returns false for an identifier without a
// step. Register before the first run; not while a run is active.
bool RegisterStep(int id, StepFunction step);
bool RegisterSignatureStep(int id, StepFunction step);
// Empties the table (tests).
void ClearStepTable();

// Runs at run start (after the result tables are refilled) to empty data that must not
// outlive a run, such as the near-limit cell list. Same rules as RegisterRunDataReset.
void RegisterRunStartClear(void (*clear)());

// The station's part of ending a run that neither the end nor the error step ended (the
// controller was lost): write the log when [LOG] is 1 and put the window's menus back to
// idle. Called on the run thread after dwEndTime is set and before ResetTestPara.
void SetRunLostHandler(void (*handler)(MainWindow&));

// The run thread's body (started by timer 1005 with the main window). Returns 0.
int TestRunThread(MainWindow& window);

// Starts TestRunThread on a new thread; 1 when it was created, 0 when it could not be.
// The thread runs detached: it ends by itself at the end of every run.
int StartTestRunThread(MainWindow& window);
// True while a run thread started here is still inside TestRunThread.
bool IsTestRunThreadActive();

// Timer 1007: counts nStepTick unless the running step may wait without limit (0 barcode,
// 11 and 12 sensing) or is the firmware reset (1) while its wait timer 1006 runs. The
// caller re-arms the timer at 100 ms.
void OnStepTickTimer(bool bFwResetWaitRunning);

// Ticks after which a waiting step has failed (10 s of timer 1007).
inline constexpr int kStepTimeoutTicks = 100;
