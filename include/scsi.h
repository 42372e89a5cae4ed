// The SCSI vocabulary shared by the driver, the host, the transports, the
// simulated drive and the tool, by family: what every device answers, the
// sequential-access commands, log pages, mode pages and the cartridge's
// memory. Each command has one builder and each answer one bounded reader.
#pragma once

#include "scsi/attributes.h"
#include "scsi/log_pages.h"
#include "scsi/mode_pages.h"
#include "scsi/primary.h"
#include "scsi/sequential.h"
