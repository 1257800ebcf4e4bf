#pragma once

#include <QJsonObject>
#include <QString>

#include <string>
#include <utility>
#include <vector>

namespace tabulo {

// An answer made whole in memory: the probes, the metrics and the refusals of the reception,
// which sends it itself, and the same answers when the HTTP library is asked for them.
struct QuickAnswer {
    int status = 200;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// The service's JSON forms: a body of our own, and an error as {"status": N, "error": why}.
QuickAnswer jsonAnswer(int status, const QJsonObject& body);
QuickAnswer errorAnswer(int status, const QString& why);

// The answer as sent on a connection that closes after it; without its body for a HEAD.
std::string answerBytes(const QuickAnswer& answer, bool head);

} // namespace tabulo
