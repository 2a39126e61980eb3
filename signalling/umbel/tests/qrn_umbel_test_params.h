// The call, conference and device the participant tests make their
// instances for: call "abc" from alice to bob, conference "conf-1" with
// carol in room-7, on device "dev-9".
#pragma once

#include <string>

#include "signalling/umbel/qrn_umbel.h"

// The call's id, parties and stid.
inline void SetTestComm(qrn_umbel_comm_param_t* comm) {
  comm->cid = "abc";
  comm->initiator = "alice";
  comm->responder = "bob";
  comm->stid = "st-1";
}

// The call with its zones and client token as well; `ctoken` is read when
// an instance is made.
inline void SetTestCommFull(qrn_umbel_comm_param_t* comm, const std::string& ctoken) {
  SetTestComm(comm);
  comm->i_zone = "iz";
  comm->r_zone = "rz";
  comm->ctoken = {reinterpret_cast<const uint8_t*>(ctoken.data()), ctoken.size()};
}

// The conference: participant, room, zones and media servers.
inline void SetTestConf(qrn_umbel_conf_param_t* conf) {
  conf->cid = "conf-1";
  conf->participant = "carol";
  conf->room_id = "room-7";
  conf->p_zone = "pz";
  conf->x_zone = "xz";
  conf->dorak_ip = "10.0.0.1";
  conf->mix_ip = "10.0.0.2";
  conf->mix_port = 4000;
}

// The initiator's device.
inline void SetTestUe(qrn_umbel_ue_param_t* ue) {
  ue->ue_type = QRN_UMBEL_UE_INITIATOR;
  ue->dev_id = "dev-9";
}

// The device with its capabilities (1, 2, 3) and os name as well.
inline void SetTestUeFull(qrn_umbel_ue_param_t* ue) {
  SetTestUe(ue);
  ue->capas[0] = 1;
  ue->capas[1] = 2;
  ue->capas[2] = 3;
  ue->capa_cnt = 3;
  ue->os_name = "linux";
}
