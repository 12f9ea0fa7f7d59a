/* The fixed texts that open the preimages of the netplay identities. They separate each hash from
 * every other SHA-256 the program takes, and every peer of a session must hash the same bytes:
 * never change one without changing the identity's version. Plain C. */
#ifndef PSX_NETPLAY_LABELS_H
#define PSX_NETPLAY_LABELS_H

/* The content identity's domain label: 30 characters, hashed with its NUL. */
#define PSX_NETPLAY_CONTENT_IDENTITY_LABEL "quillfern netplay content v1.0"
/* The settings fingerprint's first line: 23 characters and the line feed. */
#define PSX_NETPLAY_SETTINGS_LABEL "quillfern settings v1.0\n"

#endif
