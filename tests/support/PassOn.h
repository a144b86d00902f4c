#pragma once

#include "support/LoopbackHttpServer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

namespace wobblefen::test {

// For a front of the test's own before a real server (a LoopbackHttpServer's later handler):
// sends the request the front took on to `origin` ("http://127.0.0.1:<port>", the path kept) with
// its authorization and content headers, and gives the server's status, content type and body to
// `answer` once they are in. Never blocks: the server may run on this thread.
inline void passOn(QNetworkAccessManager& network, const QString& origin, const RecordedRequest& r,
                   std::function<void(ScriptedResponse)> answer) {
    QNetworkRequest request(QUrl(origin + QString::fromLatin1(r.path)));
    for (const auto& [name, value] : r.headers) {
        for (const char* kept : {"Authorization", "Content-Type", "Accept"}) {
            if (name.compare(kept, Qt::CaseInsensitive) == 0)
                request.setRawHeader(name, value);
        }
    }
    QNetworkReply* reply = network.sendCustomRequest(request, r.method, r.body);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, answer] {
        answer(ScriptedResponse::withBody(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                                          reply->readAll(),
                                          reply->header(QNetworkRequest::ContentTypeHeader).toByteArray()));
        reply->deleteLater();
    });
}

} // namespace wobblefen::test
