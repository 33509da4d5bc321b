// The step list of the next run, built from the test configuration.
#pragma once

#include <span>
#include <vector>

#include "config/test_config.h"
#include "paneltests/step_descriptors.h"

// Rebuilds TestStepList from ext_stConfig.
void BuildTestStepList();

// The identifiers of the steps of `steps` the configuration lists, in the table's order.
std::vector<int> StepListOf(std::span<const StepDescriptor> steps, const TestConfig& config);

// Makes every successful ReadConfigFile rebuild the step list. The station object installs
// it once at construction; programs and tests that read a configuration without a station
// call it themselves.
void InstallStepListHook();
