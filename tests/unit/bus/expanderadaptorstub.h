// An expander build adaptor whose methods do nothing, for tests that read its generated
// introspection data.
#pragma once

#include <qn-hid-server-expander-glue.h>

class ExpanderAdaptorStub : public vorn::zorvik::Quorrin::Hid_adaptor {
 public:
  void SetColor(const uint8_t&, const uint8_t&, const uint8_t&) override {}
  void ClearColor() override {}
  void PulseColor(const uint8_t&, const uint8_t&, const uint8_t&, const double&) override {}
  bool JackState() override { return false; }
  const DBus::ObjectAdaptor* object() const override { return nullptr; }

 protected:
  void _emit_signal(DBus::SignalMessage&) override {}
};
