#include "results/run_record.h"

#include <QUuid>

std::string NewRunId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}
