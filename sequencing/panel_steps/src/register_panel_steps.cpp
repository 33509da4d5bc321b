#include "paneltests/panel_records.h"
#include "sequencing/panel_steps/panel_steps.h"
#include "sequencing/run_driver.h"

namespace {

int OsTest1WithoutTdm(MainWindow& wnd) {
    return OsTest1Step(wnd, false);
}
int OsTest1WithTdm(MainWindow& wnd) {
    return OsTest1Step(wnd, true);
}

} // namespace

void RegisterPanelSteps() {
    RegisterStep(ENUM_TEST_STEP_TEST_PREPROCESSING, &PreprocessingStep);
    RegisterStep(ENUM_TEST_STEP_TEST_OS1, &OsTest1WithoutTdm);
    RegisterSignatureStep(ENUM_TEST_STEP_TEST_OS1, &OsTest1RefFileStep);
    RegisterStep(ENUM_TEST_STEP_TEST_OS2, &OsTest2Step);
    RegisterSignatureStep(ENUM_TEST_STEP_TEST_OS2, &OsTest2RefFileStep);
    RegisterStep(ENUM_TEST_STEP_TEST_OS1_TDM, &OsTest1WithTdm);
    RegisterStep(ENUM_TEST_STEP_TEST_REF_SINGLE, &SensingTest1Step);
    RegisterStep(ENUM_TEST_STEP_TEST_REF_DIFF, &SensingTest2Step);
    RegisterStep(ENUM_TEST_STEP_TEST_CELL_SINGLE, &CellSingleStep);
    RegisterStep(ENUM_TEST_STEP_TEST_CELL_DIFF, &CellDiffStep);
    RegisterStep(ENUM_TEST_STEP_TEST_RANGE_SINGLE, &RangeSingleStep);
    RegisterStep(ENUM_TEST_STEP_TEST_RANGE_DIFF, &RangeDiffStep);
    RegisterRunDataReset(&ResetOsLineStatistics);
    RegisterRunStartClear(&ClearCellNearLimit);
    RegisterRunStartClear(&ClearPreprocessingFailMap);
}
