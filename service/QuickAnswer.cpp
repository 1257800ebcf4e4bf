/*
 * Builds answers whole in memory: JSON bodies in compact form, errors carrying their status and
 * reason, and the raw HTTP/1.1 bytes of one answer on a connection that closes after it.
 */
#include "service/QuickAnswer.h"

#include <QJsonDocument>

namespace tabulo {

namespace {

const char* reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    }
    // A status not in the table still gets a status line, with "Unknown" as its phrase.
    return "Unknown";
}

} // namespace

QuickAnswer jsonAnswer(int status, const QJsonObject& body)
{
    return {status, "application/json", QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), {}};
}

QuickAnswer errorAnswer(int status, const QString& why)
{
    // The body repeats the status beside the reason, for example 503 with "the service is
    // stopping".
    return jsonAnswer(status, QJsonObject{{"status", status}, {"error", why}});
}

std::string answerBytes(const QuickAnswer& answer, bool head)
{
    std::string bytes = "HTTP/1.1 " + std::to_string(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
    if (!answer.contentType.empty())
        bytes += "Content-Type: " + answer.contentType + "\r\n";
    // Content-Length is the body's size even for HEAD, which sends no body, so the client learns
    // what a GET would carry.
    bytes += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    for (const auto& [name, value] : answer.headers)
        bytes += name + ": " + value + "\r\n";
    // Extra headers such as Retry-After come before this line, and every answer built here ends
    // its connection.
    bytes += "Connection: close\r\n\r\n";
    if (!head)
        bytes += answer.body;
    return bytes;
}

} // namespace tabulo
