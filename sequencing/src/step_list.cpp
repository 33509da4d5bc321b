/*
 * Turns the test configuration into the ordered list of steps for a run. The builder is installed
 * as the hook for configuration reads and refills the shared TestStepList from ext_stConfig. Steps
 * are only ever appended, so the order of the blocks is the order in the list: each version check
 * stands before the update that looks at its result.
 */
#include "sequencing/step_list.h"

#include "config/test_config.h"
#include "station_model/run_state.h"

void InstallStepListHook() {
    SetConfigReadHook(&BuildTestStepList);
}

void BuildTestStepList() {
    const TestConfig& config = ext_stConfig;
    std::vector<int>& list = TestStepList;
    list.clear();
    if (config.nBARCODE == 1) {
        list.push_back(ENUM_TEST_STEP_TEST_BARCODE);
    }
    if (config.nFWRESET == 1) {
        list.push_back(ENUM_TEST_STEP_TEST_FWRESET);
    }
    if (config.nCHECKBOOTVER == 1) {
        list.push_back(ENUM_TEST_STEP_TEST_CHECK_BOOTVER);
    }
    if (config.nBOOTUPDATE == 1) {
        list.push_back(ENUM_TEST_STEP_TEST_BOOTUPDATE);
    }
    if (config.nCHECKFWVER == 1) {
        list.push_back(ENUM_TEST_STEP_TEST_CHECK_FWVER);
    }
    if (config.nFWUPDATE == 1) {
        list.push_back(ENUM_TEST_STEP_TEST_FWUPDATE);
    }
    const int os = config.nSENSING_OS;
    // Preprocessing goes in once, ahead of the measuring steps it serves. nCHECK_TDM and
    // nDRAWING_SHORT_EX do not ask for it: with nCHECK_TDM at 1 and the values tested here at 0,
    // the list holds the TDM step without preprocessing.
    if (os != 0 || config.nCELL_TEST_LIMIT_SINGLE_CHK != 0 ||
        config.nCELL_TEST_LIMIT_DIFF_CHK != 0 || config.nRANGECHK_SINGLE != 0 ||
        config.nRANGECHK_DIFF != 0 || config.nSENSING != 0) {
        list.push_back(ENUM_TEST_STEP_TEST_PREPROCESSING);
        if (os == 1 || os == 3) {
            list.push_back(ENUM_TEST_STEP_TEST_OS1);
        }
    }
    if (config.nCHECK_TDM == 1) {
        list.push_back(ENUM_TEST_STEP_TEST_OS1_TDM);
    }
    // OS Test 1 TDM thus runs between OS Test 1 and OS Test 2.
    if (os == 2 || os == 3) {
        list.push_back(ENUM_TEST_STEP_TEST_OS2);
    }
    if (config.nCELL_TEST_LIMIT_SINGLE_CHK != 0) {
        list.push_back(ENUM_TEST_STEP_TEST_CELL_SINGLE);
    }
    if (config.nCELL_TEST_LIMIT_DIFF_CHK != 0) {
        list.push_back(ENUM_TEST_STEP_TEST_CELL_DIFF);
    }
    if (config.nRANGECHK_SINGLE != 0) {
        list.push_back(ENUM_TEST_STEP_TEST_RANGE_SINGLE);
    }
    if (config.nRANGECHK_DIFF != 0) {
        list.push_back(ENUM_TEST_STEP_TEST_RANGE_DIFF);
    }
    // A value of 1 adds the single step, 2 the diff step and 3 both, single first.
    // nDRAWING_SHORT_EX below is read the same way for Rx and Tx.
    if (config.nSENSING == 1 || config.nSENSING == 3) {
        list.push_back(ENUM_TEST_STEP_TEST_REF_SINGLE);
    }
    if (config.nSENSING == 2 || config.nSENSING == 3) {
        list.push_back(ENUM_TEST_STEP_TEST_REF_DIFF);
    }
    if (config.nDRAWING_SHORT_EX == 1 || config.nDRAWING_SHORT_EX == 3) {
        list.push_back(ENUM_TEST_STEP_TEST_SHORT_EX_RX);
    }
    if (config.nDRAWING_SHORT_EX == 2 || config.nDRAWING_SHORT_EX == 3) {
        list.push_back(ENUM_TEST_STEP_TEST_SHORT_EX_TX);
    }
    // Added without a condition, so the list is never empty.
    list.push_back(ENUM_TEST_STEP_TEST_END);
}
