# The raw data view (CDlg_RawDataView): reads the panel-test results and the drawing state.
list(APPEND KOV_UI_SOURCES src/raw_data_view.cpp include/ui/raw_data_view.h)
list(APPEND KOV_UI_LIBS kov_paneltests kov_drawing_records kov_step_descriptors)
