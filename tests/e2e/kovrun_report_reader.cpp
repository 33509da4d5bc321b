/*
 * Turns kovrun's JSON report into a KovrunReport, working from the top-level object down through
 * its runs to each run's steps. Each level reads its own members through a small checked reader
 * and passes the level below a prefix saying where it stands, so an error names the exact run and
 * step. The first failure stops the whole read and the caller gets nothing, not a partly filled
 * report. On success the error string is left untouched, so the returned optional is what tells
 * the two apart.
 */
#include "kovrun_report_reader.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>
#include <fstream>
#include <sstream>

namespace e2e {

namespace {

// The members of one object of the report, each of the kind the report gives it; the first
// that is missing or of another kind is named in error.
class Members {
public:
    Members(const QJsonObject& object, std::string where, std::string& error)
        : object_(object), strWhere_(std::move(where)), error_(error) {}

    bool Text(const char* key, std::string& out) {
        const QJsonValue value = object_.value(key);
        // A missing key yields an undefined value, which is not a string, so this one test covers
        // both an absent member and one of the wrong kind. The other readers rely on the same
        // behaviour.
        if (!value.isString()) {
            return Fail(key, "a text");
        }
        out = value.toString().toStdString();
        return true;
    }

    template <typename Integer> bool Whole(const char* key, Integer& out) {
        const QJsonValue value = object_.value(key);
        // isDouble holds for every JSON number, so the comparison with floor is what refuses
        // fractions: 12 and 12.0 pass, while 12.5 differs from 12 and fails.
        if (!value.isDouble() || value.toDouble() != std::floor(value.toDouble())) {
            return Fail(key, "a whole number");
        }
        out = static_cast<Integer>(value.toInteger());
        return true;
    }

    bool Flag(const char* key, bool& out) {
        const QJsonValue value = object_.value(key);
        if (!value.isBool()) {
            return Fail(key, "true or false");
        }
        out = value.toBool();
        return true;
    }

    bool List(const char* key, QJsonArray& out) {
        const QJsonValue value = object_.value(key);
        if (!value.isArray()) {
            return Fail(key, "a list");
        }
        out = value.toArray();
        return true;
    }

private:
    // Returns false so that a reader can report and leave in one statement. With the prefix "run
    // 0: step 2: " and the key "id", the message is: run 0: step 2: "id" is not a whole number.
    bool Fail(const char* key, const char* kind) {
        error_ = strWhere_ + "\"" + key + "\" is not " + kind;
        return false;
    }

    // Held by reference, so the object must outlive the reader; callers keep it in a named local
    // for that reason.
    const QJsonObject& object_;
    std::string strWhere_;
    std::string& error_;
};

bool ReadStep(const QJsonValue& value, const std::string& where, KovrunStep& step,
              std::string& error) {
    if (!value.isObject()) {
        error = where + "is not an object";
        return false;
    }
    const QJsonObject object = value.toObject();
    Members members(object, where, error);
    // The chain stops at the first member that fails, so a later one cannot overwrite its message.
    return members.Whole("row", step.nRow) && members.Whole("id", step.nId) &&
           members.Text("name", step.strName) && members.Text("result", step.strResult) &&
           members.Text("comment", step.strComment);
}

bool ReadRun(const QJsonValue& value, const std::string& where, KovrunRun& run,
             std::string& error) {
    if (!value.isObject()) {
        error = where + "is not an object";
        return false;
    }
    const QJsonObject object = value.toObject();
    Members members(object, where, error);
    QJsonArray steps;
    if (!members.Whole("run", run.nRun) || !members.Text("verdict", run.strVerdict) ||
        !members.Text("label", run.strLabel) || !members.Whole("start_ms", run.nStartMs) ||
        !members.Whole("end_ms", run.nEndMs) || !members.Whole("duration_ms", run.nDurationMs) ||
        !members.Text("log", run.strLog) || !members.Flag("log_failed", run.bLogFailed) ||
        !members.List("steps", steps)) {
        return false;
    }
    for (qsizetype i = 0; i < steps.size(); ++i) {
        KovrunStep step;
        // The number is the zero-based position in the list, not the step's own "row" member.
        if (!ReadStep(steps.at(i), where + "step " + std::to_string(i) + ": ", step, error)) {
            return false;
        }
        run.vecSteps.push_back(std::move(step));
    }
    return true;
}

} // namespace

// Rows that did not run have an empty result and are passed over. The row is returned as a copy.
KovrunStep KovrunRun::FailingStep() const {
    for (const KovrunStep& step : vecSteps) {
        if (step.strResult == "NG") {
            return step;
        }
    }
    return {};
}

std::optional<KovrunReport> ReadKovrunReport(const std::string& json, std::string& error) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray(json.data(), static_cast<qsizetype>(json.size())), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = "not JSON at offset " + std::to_string(parseError.offset) + ": " +
                parseError.errorString().toStdString();
        return std::nullopt;
    }
    // Valid JSON can also be a list at the top, which parses without an error and has to be
    // refused here.
    if (!document.isObject()) {
        error = "the report is not an object";
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    Members members(object, "", error);
    KovrunReport report;
    QJsonArray runs;
    if (!members.Whole("exit_code", report.nExitCode) || !members.Text("total", report.strTotal) ||
        !members.List("runs", runs)) {
        return std::nullopt;
    }
    // An empty list of runs is accepted and gives a report without runs.
    for (qsizetype i = 0; i < runs.size(); ++i) {
        KovrunRun run;
        if (!ReadRun(runs.at(i), "run " + std::to_string(i) + ": ", run, error)) {
            return std::nullopt;
        }
        report.vecRuns.push_back(std::move(run));
    }
    return report;
}

std::optional<KovrunReport> ReadKovrunReportFile(const std::string& path, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "no report at " + path;
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    auto report = ReadKovrunReport(text.str(), error);
    if (!report) {
        // Puts the path before the parser's message, which already names the place inside the
        // report.
        error = path + ": " + error;
    }
    return report;
}

} // namespace e2e
