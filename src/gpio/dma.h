// The DMA PWM engine: board description, DMA channels and their PWM pins.
#pragma once

#include "dma_channel.h"
#include "dma_config.h"
#include "dma_hardware.h"
#include "dma_pwm_pin.h"
