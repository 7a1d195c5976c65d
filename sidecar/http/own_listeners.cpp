/*
 * Keeps a process-wide count of holders per port under one mutex. Each OwnListeningPort adds one
 * when constructed and removes one when destroyed, erasing the entry at zero, so
 * is_own_listening_port reports true while any holder lives.
 */
#include "http/own_listeners.h"

#include <map>
#include <mutex>

namespace vesper::http {
namespace {

std::mutex& ports_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<unsigned short, int>& ports() {
  static std::map<unsigned short, int> held;
  return held;
}

}  // namespace

OwnListeningPort::OwnListeningPort(unsigned short port) : port_(port) {
  std::lock_guard lock(ports_mutex());
  ++ports()[port_];
}

OwnListeningPort::~OwnListeningPort() {
  std::lock_guard lock(ports_mutex());
  if (--ports()[port_] == 0) ports().erase(port_);
}

bool is_own_listening_port(unsigned short port) {
  std::lock_guard lock(ports_mutex());
  return ports().count(port) != 0;
}

}  // namespace vesper::http
