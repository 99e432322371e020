#include "log_query_service.h"

LogQueryService::LogQueryService(QObject* parent) : QObject(parent) {}
