# The Operation Setting dialog and the limit input dialogs. The default reference paths come
# from the panel tests' reference folder.
list(APPEND KOV_UI_SOURCES
    settings_dialog.cpp settings_dialog.h
    limit_input_dialogs.cpp limit_input_dialogs.h)
list(APPEND KOV_UI_LIBS kov_paneltests)
