/*
 * Binds the station's step numbers to their functions and sets the handler for a lost run.
 * UpdateStep serves both update steps and tells them apart by m_bBootUpdate, which must therefore
 * be right before it runs.
 */
#include "sequencing/run_driver.h"
#include "sequencing/station_steps/station_steps.h"

void RegisterStationSteps() {
    RegisterStep(ENUM_TEST_STEP_TEST_START, RunStartStep);
    RegisterStep(ENUM_TEST_STEP_TEST_BARCODE, BarcodeStep);
    RegisterStep(ENUM_TEST_STEP_TEST_FWRESET, FwResetStep);
    RegisterStep(ENUM_TEST_STEP_TEST_CHECK_BOOTVER, BootVersionCheckStep);
    RegisterStep(ENUM_TEST_STEP_TEST_BOOTUPDATE, UpdateStep);
    RegisterStep(ENUM_TEST_STEP_TEST_CHECK_FWVER, FwVersionCheckStep);
    RegisterStep(ENUM_TEST_STEP_TEST_FWUPDATE, UpdateStep);
    RegisterStep(ENUM_TEST_STEP_TEST_FWUPDATE_WAIT, UpdateWaitStep);
    RegisterStep(ENUM_TEST_STEP_TEST_END, EndStep);
    RegisterStep(ENUM_TEST_STEP_TEST_ERROR, ErrorStep);
    SetRunLostHandler(OnRunLost);
}
