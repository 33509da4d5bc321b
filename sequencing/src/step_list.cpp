/*
 * Keeps the global TestStepList in line with the configuration: the hook installed for config
 * reads rebuilds it, taking the nId of each listed step in descriptor order.
 */
#include "sequencing/step_list.h"

#include "config/test_config.h"
#include "paneltests/step_descriptors.h"
#include "station_model/run_state.h"

void InstallStepListHook() {
    SetConfigReadHook(&BuildTestStepList);
}

std::vector<int> StepListOf(std::span<const StepDescriptor> steps, const TestConfig& config) {
    std::vector<int> list;
    for (const StepDescriptor& step : steps) {
        if (StepListed(steps, step, config)) {
            list.push_back(step.nId);
        }
    }
    return list;
}

void BuildTestStepList() {
    TestStepList = StepListOf(StepDescriptors(), ext_stConfig);
}
