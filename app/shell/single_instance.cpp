/*
 * Lets a second launch hand over to the app already running, through a local socket. The asking
 * side connects, writes one line and leaves without waiting for a reply; the server side calls its
 * callback for each matching line. Ask first and build the server only after a false answer, since
 * its constructor removes whatever socket is at the path.
 */
#include "app/shell/single_instance.h"

#include <stdexcept>

#include <QLocalSocket>

#include "platform/create_folders.h"

namespace tessel::app {
namespace {

// Applies to the connect and the write separately, so one ask can block for about 4 seconds.
constexpr int kAnswerMilliseconds = 2000;

QString qtPath(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

}  // namespace

std::filesystem::path instanceSocketPath(const std::filesystem::path& applicationSupportDirectory) {
  return applicationSupportDirectory / "instance" / "app.socket";
}

bool askRunningInstanceToReopen(const std::filesystem::path& socket) {
  QLocalSocket client;
  client.connectToServer(qtPath(socket));
  if (!client.waitForConnected(kAnswerMilliseconds)) return false;
  // The newline is needed: the server reads whole lines only.
  client.write(QByteArray(kReopenMessage) + '\n');
  if (!client.waitForBytesWritten(kAnswerMilliseconds)) return false;
  client.disconnectFromServer();
  return true;
}

InstanceServer::InstanceServer(const std::filesystem::path& socket, std::function<void()> reopen)
    : server_(std::make_unique<QLocalServer>()), reopen_(std::move(reopen)) {
  platform::createPrivateFolder(socket.parent_path());
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // Called only once no app answered there: what is left is a stale socket.
  QLocalServer::removeServer(qtPath(socket));
  if (!server_->listen(qtPath(socket))) {
    throw std::runtime_error("cannot listen on " + socket.string() + ": " +
                             server_->errorString().toStdString());
  }
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(),
                   [this] { accept(); });
}

InstanceServer::~InstanceServer() { server_->close(); }

void InstanceServer::accept() {
  // One signal can stand for several waiting connections, so the queue is emptied.
  while (QLocalSocket* connection = server_->nextPendingConnection()) {
    QObject::connect(connection, &QLocalSocket::disconnected, connection,
                     &QObject::deleteLater);
    QObject::connect(connection, &QLocalSocket::readyRead, connection, [this, connection] {
      // An unfinished line stays buffered until its newline arrives.
      while (connection->canReadLine()) {
        if (connection->readLine().trimmed() == kReopenMessage) reopen_();
      }
    });
  }
}

}  // namespace tessel::app
