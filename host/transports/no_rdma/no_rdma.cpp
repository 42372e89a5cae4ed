// The iSCSI library also speaks iSER over RDMA, which ltoctl never asks for
// (iscsi:// is TCP). These stand-ins for the RDMA libraries' calls fail, so
// that the library links into one static ltoctl without them.
#include <cstddef>

extern "C" {
void *ibv_alloc_pd(void *) { return nullptr; }
void *ibv_create_comp_channel(void *) { return nullptr; }
void *ibv_create_cq(void *, int, void *, void *, int) { return nullptr; }
void *ibv_reg_mr(void *, void *, size_t, int) { return nullptr; }
void *rdma_create_event_channel() { return nullptr; }
void ibv_ack_cq_events(void *, unsigned) {}
int ibv_dealloc_pd(void *) { return -1; }
int ibv_dereg_mr(void *) { return -1; }
int ibv_destroy_comp_channel(void *) { return -1; }
int ibv_destroy_cq(void *) { return -1; }
int ibv_get_cq_event(void *, void **, void **) { return -1; }
int rdma_ack_cm_event(void *) { return -1; }
int rdma_connect(void *, void *) { return -1; }
int rdma_create_id(void *, void **, void *, int) { return -1; }
int rdma_create_qp(void *, void *, void *) { return -1; }
int rdma_destroy_id(void *) { return -1; }
void rdma_destroy_qp(void *) {}
int rdma_disconnect(void *) { return -1; }
int rdma_get_cm_event(void *, void **) { return -1; }
int rdma_resolve_addr(void *, void *, void *, int) { return -1; }
int rdma_resolve_route(void *, int) { return -1; }
}
