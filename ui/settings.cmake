# The Operation Setting dialog and the limit input dialogs. The default reference paths come
# from the panel tests' reference folder.
list(APPEND KOV_UI_SOURCES
    src/settings_dialog.cpp include/ui/settings_dialog.h
    src/limit_input_dialogs.cpp include/ui/limit_input_dialogs.h)
list(APPEND KOV_UI_LIBS kov_paneltests)
