// libpq, loaded when a head office's database is first used rather than at
// start: capture, receipts and the window link the database's code, but
// most of them never connect to one, and libpq brings some twenty libraries
// (Kerberos, LDAP, TLS) with it.
//
//   std::string problem;
//   if (!LoadLibPq(problem)) ...      // once; the calls below only after it
//   PGconn *conn = PQconnectStartParams(...);
//
// Including this header after <libpq-fe.h> makes the calls of the list go
// through the loaded library; nothing else changes for the code using them.
#pragma once

#include <libpq-fe.h>

#include <string>

#define TILLSCRIBE_LIBPQ_CALLS(X)                                                                                   \
    X(PQcancel) X(PQclear) X(PQcmdTuples) X(PQconnectPoll) X(PQconnectStartParams) X(PQconninfoFree)                 \
    X(PQconninfoParse) X(PQerrorMessage) X(PQexec) X(PQexecParams) X(PQfinish) X(PQfreeCancel) X(PQfreemem)          \
    X(PQgetCancel) X(PQgetisnull) X(PQgetlength) X(PQgetResult) X(PQgetvalue) X(PQntuples) X(PQputCopyData)          \
    X(PQputCopyEnd) X(PQresultErrorField) X(PQresultStatus) X(PQsendQueryParams) X(PQserverVersion)                  \
    X(PQsetSingleRowMode) X(PQsocket) X(PQstatus)

namespace tillscribe {

struct LibPqCalls {
#define TILLSCRIBE_LIBPQ_MEMBER(name) decltype(&::name) name = nullptr;
    TILLSCRIBE_LIBPQ_CALLS(TILLSCRIBE_LIBPQ_MEMBER)
#undef TILLSCRIBE_LIBPQ_MEMBER
};

// Loads libpq.so.5 and finds every call of the list, the first time; true
// from then on. False with problem when the library or a call is missing.
bool LoadLibPq(std::string &problem);
// The calls; only after LoadLibPq returned true.
const LibPqCalls &LibPq();

} // namespace tillscribe

#ifndef TILLSCRIBE_LIBPQ_IMPLEMENTATION
#define PQcancel tillscribe::LibPq().PQcancel
#define PQclear tillscribe::LibPq().PQclear
#define PQcmdTuples tillscribe::LibPq().PQcmdTuples
#define PQconnectPoll tillscribe::LibPq().PQconnectPoll
#define PQconnectStartParams tillscribe::LibPq().PQconnectStartParams
#define PQconninfoFree tillscribe::LibPq().PQconninfoFree
#define PQconninfoParse tillscribe::LibPq().PQconninfoParse
#define PQerrorMessage tillscribe::LibPq().PQerrorMessage
#define PQexec tillscribe::LibPq().PQexec
#define PQexecParams tillscribe::LibPq().PQexecParams
#define PQfinish tillscribe::LibPq().PQfinish
#define PQfreeCancel tillscribe::LibPq().PQfreeCancel
#define PQfreemem tillscribe::LibPq().PQfreemem
#define PQgetCancel tillscribe::LibPq().PQgetCancel
#define PQgetisnull tillscribe::LibPq().PQgetisnull
#define PQgetlength tillscribe::LibPq().PQgetlength
#define PQgetResult tillscribe::LibPq().PQgetResult
#define PQgetvalue tillscribe::LibPq().PQgetvalue
#define PQntuples tillscribe::LibPq().PQntuples
#define PQputCopyData tillscribe::LibPq().PQputCopyData
#define PQputCopyEnd tillscribe::LibPq().PQputCopyEnd
#define PQresultErrorField tillscribe::LibPq().PQresultErrorField
#define PQresultStatus tillscribe::LibPq().PQresultStatus
#define PQsendQueryParams tillscribe::LibPq().PQsendQueryParams
#define PQserverVersion tillscribe::LibPq().PQserverVersion
#define PQsetSingleRowMode tillscribe::LibPq().PQsetSingleRowMode
#define PQsocket tillscribe::LibPq().PQsocket
#define PQstatus tillscribe::LibPq().PQstatus
#endif
