/* Raspberry Pi host library calls the daemon uses, answered from /proc/device-tree. */
/* Threads: any thread; every call reads the files afresh. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* ARM physical address of the peripheral block. */
unsigned bcm_host_get_peripheral_address(void);
/* Bus address of SDRAM as the VideoCore sees it. */
unsigned bcm_host_get_sdram_address(void);
/* Nonzero on a BCM2711 board (Pi 4 B, Pi 400, Compute Module 4). */
int bcm_host_is_model_pi4(void);

#ifdef __cplusplus
}
#endif
