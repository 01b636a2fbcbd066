// Release texts of the image, shared by the record and the version resource.
#ifndef LUMZPRLS_RELEASE_H
#define LUMZPRLS_RELEASE_H

#define LUMZPRLS_SHORT_RELEASE "1.00"
#define LUMZPRLS_FULL_RELEASE "1.00.0001000000A"
#define LUMZPRLS_LEGAL_NOTICE "lumzprls 1.00 - Copyright (c) 2026 the lumzprls developers."
#define LUMZPRLS_VERSION_WORDS 1, 0, 0, 1

#endif
