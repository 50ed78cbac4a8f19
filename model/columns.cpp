/*
 * Derives the select, insert and update column lists of five records from their field lists, so
 * the SQL text follows the record's fields and their order. Definitions here initialize from top
 * to bottom, so each name vector must stay above the strings joined from it. Order across source
 * files is not fixed: another file's static initializer must not read these lists.
 */
#include "model/columns.h"

#include "model/records.h"

namespace model {

namespace {
using columns::Join;
using columns::QuotedNames;
using columns::Without;
}  // namespace

const std::vector<std::string> UserFieldNames = QuotedNames<User>();
const std::string UserRows = Join(UserFieldNames);
// Without compares whole quoted names, so dropped names need their backquotes: a bare id would
// match nothing and stay in. Fields `id`, `a`, `create_time` leave `a`.
const std::string UserRowsExpectAutoSet = Join(Without(UserFieldNames, {"`id`", "`create_time`", "`update_time`"}));
const std::string UserRowsWithPlaceHolder =
    Join(Without(UserFieldNames, {"`id`", "`create_time`", "`update_time`"}), "=?");

const std::vector<std::string> vorlixMktPartTimeUserFieldNames = QuotedNames<VorlixMktPartTimeUser>();
const std::string vorlixMktPartTimeUserRows = Join(vorlixMktPartTimeUserFieldNames);
const std::string vorlixMktPartTimeUserRowsExpectAutoSet =
    Join(Without(vorlixMktPartTimeUserFieldNames, {"`id`", "`create_time`", "`update_time`"}));
const std::string vorlixMktPartTimeUserRowsWithPlaceHolder =
    Join(Without(vorlixMktPartTimeUserFieldNames, {"`id`", "`create_time`", "`update_time`"}), "=?");

const std::vector<std::string> vorlixAcquirerStudentFieldNames = QuotedNames<VorlixAcquirerStudent>();
const std::string vorlixAcquirerStudentRows = Join(vorlixAcquirerStudentFieldNames);
// Arguments built with RecordArgs must skip these same two columns, named there without
// backquotes.
const std::string vorlixAcquirerStudentRowsExpectAutoSet =
    Join(Without(vorlixAcquirerStudentFieldNames, {"`create_time`", "`update_time`"}));
const std::string vorlixAcquirerStudentRowsWithPlaceHolder =
    Join(Without(vorlixAcquirerStudentFieldNames, {"`id`", "`create_time`", "`update_time`"}), "=?");
// A copy, so it must stay below its source.
const std::string VorlixAcquirerStudentRows = vorlixAcquirerStudentRows;

const std::vector<std::string> vorlixAcquirerAttendanceRecordFieldNames =
    QuotedNames<VorlixAcquirerAttendanceRecord>();
const std::string vorlixAcquirerAttendanceRecordRows = Join(vorlixAcquirerAttendanceRecordFieldNames);
// A dropped name that matches no field is ignored silently; a time column renamed in the record
// would enter this list.
const std::string vorlixAcquirerAttendanceRecordRowsExpectAutoSet =
    Join(Without(vorlixAcquirerAttendanceRecordFieldNames, {"`id`", "`create_time`", "`update_time`"}));
const std::string vorlixAcquirerAttendanceRecordRowsWithPlaceHolder =
    Join(Without(vorlixAcquirerAttendanceRecordFieldNames, {"`id`", "`create_time`", "`update_time`"}), "=?");

const std::vector<std::string> vorlixAcquirerMktQrFieldNames = QuotedNames<VorlixAcquirerMktQr>();
const std::string vorlixAcquirerMktQrRows = Join(vorlixAcquirerMktQrFieldNames);
const std::string vorlixAcquirerMktQrRowsExpectAutoSet =
    Join(Without(vorlixAcquirerMktQrFieldNames, {"`id`", "`create_time`", "`update_time`"}));
const std::string vorlixAcquirerMktQrRowsWithPlaceHolder =
    Join(Without(vorlixAcquirerMktQrFieldNames, {"`id`", "`create_time`", "`update_time`"}), "=?");

}  // namespace model
