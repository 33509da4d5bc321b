#include "sequencing/step_list.h"

#include "config/test_config.h"
#include "paneltests/step_descriptors.h"
#include "station_model/run_state.h"

void InstallStepListHook() {
    SetConfigReadHook(&BuildTestStepList);
}

void BuildTestStepList() {
    std::vector<int>& list = TestStepList;
    list.clear();
    for (const StepDescriptor& step : StepDescriptors()) {
        if (StepListed(step, ext_stConfig)) {
            list.push_back(step.nId);
        }
    }
}
