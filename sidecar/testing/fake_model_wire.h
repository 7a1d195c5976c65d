#pragma once
// What the fake model service writes for each format: streamed answers and
// error bodies in the shapes the real services use. Private to the fake.

#include <string>
#include <vector>

#include "testing/fake_model_service.h"

namespace vesper::testing::fake_wire {

enum class Format { messages, chat, responses };

// The server-sent events of `reply`, one string per event; the closing
// events are left out when the reply hangs or ends in a stream error (which
// then comes last).
std::vector<std::string> answer_events(Format format, const FakeReply& reply, const std::string& model);

// The error body for a failing status, in the format's shape.
std::string error_body(Format format, int status, const std::string& type, const std::string& message,
                       const std::string& param = {});

// Default error type and message for a status (and the model or key involved).
std::string default_error_type(Format format, int status);
std::string default_error_message(Format format, int status, const std::string& model, const std::string& presented_key);

// "ab cd" → {"ab", " cd"}: how the fake streams text.
std::vector<std::string> word_pieces(const std::string& text);

}  // namespace vesper::testing::fake_wire
