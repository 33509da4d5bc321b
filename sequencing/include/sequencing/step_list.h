// The step list of the next run, built from the test configuration.
#pragma once

// Rebuilds TestStepList from ext_stConfig.
void BuildTestStepList();

// Makes every successful ReadConfigFile rebuild the step list. The station object installs
// it once at construction; programs and tests that read a configuration without a station
// call it themselves.
void InstallStepListHook();
