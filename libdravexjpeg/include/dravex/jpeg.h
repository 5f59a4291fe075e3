/* JPEG coding of 24-bit RGB images (red, green, blue bytes, rows top first),
 * for the camera compression drivers and the client's camera proxy. Neither
 * function writes past its destination or ends the process: a failure prints
 * one error line and is returned to the caller. Both are safe to call from
 * several threads at once. */
#ifndef DRAVEX_JPEG_H
#define DRAVEX_JPEG_H

#ifdef __cplusplus
extern "C" {
#endif

/* Compresses the width x height RGB image at src into at most dst_size bytes
 * of dst, at quality 0 to 100 (clamped), and returns the bytes written. A
 * stream that does not fit, or bad arguments, return 0, so that a caller
 * storing the result as an image's byte count stores an empty image. */
int jpeg_compress(char* dst, char* src, int width, int height, int dst_size,
                  int quality);

/* Decodes the JPEG stream of src_size bytes at src into RGB at dst and
 * returns the bytes written (width x height x 3). A corrupt or truncated
 * stream, an image larger than dst_size bytes, or bad arguments return -1;
 * dst may then hold part of the image but nothing past dst_size bytes. A
 * warning that leaves the image whole (such as extraneous bytes before a
 * marker) does not fail the frame; it is counted. */
int jpeg_decompress(unsigned char* dst, int dst_size, unsigned char* src,
                    int src_size);

/* The warnings that frames decoded in spite of, since the process started. */
unsigned long jpeg_warning_count(void);

#ifdef __cplusplus
}
#endif

#endif
