# The Operation Setting dialog and the spec input dialogs. The default reference paths come
# from the panel tests' reference folder.
list(APPEND KOV_UI_SOURCES
    settings_dialog.cpp settings_dialog.h
    spec_dialogs.cpp spec_dialogs.h)
list(APPEND KOV_UI_LIBS kov_paneltests)
