# The Operation Setting dialog and the limit input dialogs, driven offscreen with real mouse
# and key events; the accepted settings go through timer 1009 into the file on disk.
kov_add_test(NAME ui_settings_tests
    SOURCES settings_test_main.cpp
            settings_test_support.h
            settings_dialog_tests.cpp
            settings_limit_dialog_tests.cpp
            settings_apply_tests.cpp
    LIBS kov_ui kov_run_control Qt6::Test
    LABELS ui
    TIMEOUT 120)
