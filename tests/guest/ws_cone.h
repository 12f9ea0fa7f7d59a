/* Shared between tests/guest/ws_cone.c and the host test that runs it: where the guest leaves
 * what its view-cone test and its field-of-view angle gave. */
#ifndef WS_CONE_H
#define WS_CONE_H

#define WS_CONE_MAILBOX 0x80182000u
#define WS_CONE_OBJECT 0x80183000u /* the object's guest address */
#define WS_CONE_RESULT 0           /* the cone test for an object 5000 to the side at depth 4096 */
#define WS_CONE_ANGLE 1            /* the field-of-view angle */
#define WS_CONE_WORDS 2

#endif
