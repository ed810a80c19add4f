// The development server's request handlers, served in-process on a loopback
// port: each input is one request (method, credential, path, body) sent over
// a kept-alive connection. "$base" in the path or body becomes the gallery's
// current version and "$a"/"$b" its first two photos, so changes get past the
// version check. A crash, a sanitizer report, a hang (libFuzzer -timeout) or
// a 5xx answer other than a failed file write is a finding.
#include "galleryserver.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

const char *const methods[] = {"GET", "POST", "PUT", "PATCH", "DELETE"};
const char *const contentTypes[] = {"application/json", "multipart/form-data; boundary=fuzz-boundary",
                                    "text/plain", ""};

struct Harness {
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<GalleryServer> server;
    std::thread thread;
    std::unique_ptr<httplib::Client> client;
    std::string token;
};

Harness *harness = nullptr;
int argcKeep = 1;
char appName[] = "fuzz_devserver";
char *argvKeep[] = {appName, nullptr};

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    harness = new Harness;
    harness->app = std::make_unique<QCoreApplication>(argcKeep, argvKeep);
    harness->folder = std::make_unique<QTemporaryDir>();
    GalleryServer::Options options;
    options.dataFolder = harness->folder->path();
    options.password = QStringLiteral("fuzz-family-password");
    options.demo = true;
    options.updateVersion = QStringLiteral("9.9.9");
    harness->server = std::make_unique<GalleryServer>(options);
    const quint16 port = harness->server->bind(QStringLiteral("127.0.0.1"), 0);
    harness->thread = std::thread([] { harness->server->run(); });
    harness->client = std::make_unique<httplib::Client>("127.0.0.1", port);
    harness->client->set_keep_alive(true);
    harness->client->set_read_timeout(20, 0);
    harness->token = harness->server->store().createSession().toStdString();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const std::string method = methods[data[0] % 5];
    const int credential = (data[0] / 5) % 4;
    const std::string contentType = contentTypes[data[1] % 4];
    std::string rest(reinterpret_cast<const char *>(data + 2), size - 2);
    const std::size_t newline = rest.find('\n');
    std::string path = newline == std::string::npos ? rest : rest.substr(0, newline);
    std::string body = newline == std::string::npos ? std::string() : rest.substr(newline + 1);

    const GalleryState state = harness->server->store().state();
    const QList<PhotoEntry> photos = state.activePhotos();
    const std::string a = photos.size() > 0 ? photos.at(0).id.toStdString() : "none";
    const std::string b = photos.size() > 1 ? photos.at(1).id.toStdString() : "none";
    for (std::string *text : {&path, &body}) {
        *text = replaced(*text, "$base", state.updatedAt.toStdString());
        *text = replaced(*text, "$a", a);
        *text = replaced(*text, "$b", b);
    }
    if (path.empty() || path.front() != '/')
        path.insert(path.begin(), '/');

    httplib::Request request;
    request.method = method;
    request.path = path;
    request.body = body;
    if (!contentType.empty())
        request.set_header("Content-Type", contentType);
    if (credential == 0)
        request.set_header("Authorization", "Bearer " + harness->token);
    else if (credential == 1)
        request.set_header("Authorization", "Bearer fuzz-family-password");
    else if (credential == 2)
        request.set_header("Authorization", "Bearer not-a-token");

    httplib::Response response;
    httplib::Error error = httplib::Error::Success;
    if (!harness->client->send(request, response, error)) {
        // The client refuses some paths itself; a reset connection is reopened.
        harness->client->stop();
        return 0;
    }
    if (response.status >= 500) {
        std::fprintf(stderr, "%s %s answered %d: %s\n", method.c_str(), path.c_str(), response.status,
                     response.body.c_str());
        std::abort();
    }
    return 0;
}
