#pragma once
// A canned TCP server on 127.0.0.1 for the port-probe tests: it reads the
// request head, then answers with fixed parts (the later ones after a short
// pause), and either closes or holds the connection.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gio/gio.h>

namespace quarn::hosttest {

class LoopbackServer {
public:
  // parts: what to send once the request head arrived; empty = stay mute.
  LoopbackServer(std::vector<std::string> parts, bool hold) : parts_(std::move(parts)), hold_(hold) {
    service_ = g_socket_service_new();
    GInetAddress* lo = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(lo, 0);
    GSocketAddress* effective = nullptr;
    g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP,
                                  nullptr, &effective, nullptr);
    if (effective) {
      port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
      g_object_unref(effective);
    }
    g_object_unref(address);
    g_object_unref(lo);
    g_signal_connect(service_, "incoming", G_CALLBACK(&LoopbackServer::incoming), this);
    g_socket_service_start(service_);
  }

  ~LoopbackServer() {
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
    for (auto& c : conns_) c->dead = true;
    for (auto& c : conns_) {
      g_io_stream_close(G_IO_STREAM(c->conn), nullptr, nullptr);
      g_object_unref(c->conn);
    }
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  int accepted() const { return static_cast<int>(conns_.size()); }

  // A loopback port on which nothing listens (just released).
  static int unusedPort() {
    GSocket* s = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
    GInetAddress* lo = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(lo, 0);
    g_socket_bind(s, address, TRUE, nullptr);
    GSocketAddress* local = g_socket_get_local_address(s, nullptr);
    const int port = local ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local)) : 0;
    if (local) g_object_unref(local);
    g_object_unref(address);
    g_object_unref(lo);
    g_socket_close(s, nullptr);
    g_object_unref(s);
    return port;
  }

private:
  struct Conn {
    LoopbackServer* server;
    GSocketConnection* conn;
    std::string request;
    char buf[1024];
    bool dead = false;
  };

  static gboolean incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto* self = static_cast<LoopbackServer*>(data);
    auto c = std::make_shared<Conn>();
    c->server = self;
    c->conn = G_SOCKET_CONNECTION(g_object_ref(connection));
    self->conns_.push_back(c);
    readMore(c);
    return TRUE;
  }

  // Callbacks own a reference to their connection record, so a late one
  // after the server is gone finds it marked dead instead of freed.
  using Ref = std::shared_ptr<Conn>;

  static void readMore(const Ref& c) {
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(c->conn));
    g_input_stream_read_async(in, c->buf, sizeof c->buf, G_PRIORITY_DEFAULT, nullptr, &LoopbackServer::onRead,
                              new Ref(c));
  }

  static void onRead(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Ref> holder(static_cast<Ref*>(data));
    Ref c = *holder;
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
    if (c->dead) return;
    if (n > 0) c->request.append(c->buf, static_cast<std::size_t>(n));
    if (n > 0 && c->request.find("\r\n\r\n") == std::string::npos) {
      readMore(c);
      return;
    }
    LoopbackServer* self = c->server;
    if (self->parts_.empty()) return; // mute: hold the connection, never answer
    write(c.get(), self->parts_[0]);
    if (self->parts_.size() == 1) {
      if (!self->hold_) g_io_stream_close(G_IO_STREAM(c->conn), nullptr, nullptr);
      return;
    }
    g_timeout_add_full(G_PRIORITY_DEFAULT, 100, &LoopbackServer::sendRest, new Ref(c),
                       [](gpointer p) { delete static_cast<Ref*>(p); });
  }

  static gboolean sendRest(gpointer data) {
    Conn* c = static_cast<Ref*>(data)->get();
    if (c->dead) return G_SOURCE_REMOVE;
    LoopbackServer* self = c->server;
    for (std::size_t i = 1; i < self->parts_.size(); ++i) write(c, self->parts_[i]);
    if (!self->hold_) g_io_stream_close(G_IO_STREAM(c->conn), nullptr, nullptr);
    return G_SOURCE_REMOVE;
  }

  static void write(Conn* c, const std::string& text) {
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(c->conn));
    g_output_stream_write_all(out, text.data(), text.size(), nullptr, nullptr, nullptr);
  }

  std::vector<std::string> parts_;
  bool hold_;
  GSocketService* service_ = nullptr;
  int port_ = 0;
  std::vector<std::shared_ptr<Conn>> conns_;
};

} // namespace quarn::hosttest
