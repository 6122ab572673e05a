// Every localisation key that the plug-in hands to the string service. A key is
// "$$$/path=English default text"; the service answers with the localised text.
#pragma once

namespace Corvel::Keys {

// Codec identity.
inline constexpr const char kCodecShortName[] = "$$$/ORX/Writer/MPEG/MPEG_PCM_Codec=PCM Audio";

// Log prefixes, loaded once per module.
inline constexpr const char kErrorPrefix[] = "$$$/ORX/PostEncodeCmd/LOG/Error=Error: ";
inline constexpr const char kWarningPrefix[] = "$$$/ORX/PostEncodeCmd/LOG/Warning=Warning: ";

// Settings group and its properties.
inline constexpr const char kGroupName[] =
    "$$$/ORX/Codec/Common/Gr_Basic_Audio_Name=Basic Audio Settings";
inline constexpr const char kGroupDescription[] =
    "$$$/ORX/Codec/Common/Gr_Basic_Audio_Desc=Basic Audio Settings.";
inline constexpr const char kChannelsName[] =
    "$$$/ORX/Codec/Common/Audio_Channels_Name=Output Channels";
inline constexpr const char kChannelsDescription[] =
    "$$$/ORX/Codec/Common/Audio_Channels_Desc=The number of channels in the output audio.";
inline constexpr const char kSampleSizeName[] =
    "$$$/ORX/Codec/Common/Audio_SampleSize_Name=Sample Size";
inline constexpr const char kSampleSizeDescription[] =
    "$$$/ORX/Codec/Common/Audio_SampleSize_Desc=Sample Size in bits.";
inline constexpr const char kSampleRateName[] =
    "$$$/ORX/Codec/Common/Audio_SampleRate_Name=Frequency";
inline constexpr const char kSampleRateDescription[] =
    "$$$/ORX/Codec/Common/Audio_SampleRate_Desc=Audio Sample Rate in kHz.";

// Option-list entries.
inline constexpr const char kChannelsMono[] = "$$$/ORX/Codec/Common/Audio_Channels_Mono=Mono";
inline constexpr const char kChannelsStereo[] = "$$$/ORX/Codec/Common/Audio_Channels_Stereo=Stereo";
inline constexpr const char kSampleSize8[] = "$$$/ORX/Codec/Common/Audio_SampleSize_8=8 bit";
inline constexpr const char kSampleSize16[] = "$$$/ORX/Codec/Common/Audio_SampleSize_16=16 bit";
inline constexpr const char kSampleSize20[] = "$$$/ORX/Codec/Common/Audio_SampleSize_20=20 bit";
inline constexpr const char kSampleSize24[] = "$$$/ORX/Codec/Common/Audio_SampleSize_24=24 bit";
inline constexpr const char kSampleSize32[] = "$$$/ORX/Codec/Common/Audio_SampleSize_32=32 bit";
inline constexpr const char kSampleRate8000[] = "$$$/ORX/Codec/Common/Audio_SampleRate_8Khz=8 kHz";
inline constexpr const char kSampleRate11000[] =
    "$$$/ORX/Codec/Common/Audio_SampleRate_11Khz=11 kHz";
inline constexpr const char kSampleRate11025[] =
    "$$$/ORX/Codec/Common/Audio_SampleRate_11025hz=11.025 kHz";
inline constexpr const char kSampleRate16000[] =
    "$$$/ORX/Codec/Common/Audio_SampleRate_16Khz=16 kHz";
inline constexpr const char kSampleRate22000[] =
    "$$$/ORX/Codec/Common/Audio_SampleRate_22Khz=22 kHz";
inline constexpr const char kSampleRate22050[] =
    "$$$/ORX/Codec/Common/Audio_SampleRate_22050hz=22.05 kHz";
inline constexpr const char kSampleRate32000[] =
    "$$$/ORX/Codec/Common/Audio_SampleRate_32Khz=32 kHz";
inline constexpr const char kSampleRate44000[] =
    "$$$/ORX/Codec/Common/Audio_SampleRate_44Khz=44 kHz";
inline constexpr const char kSampleRate44100[] =
    "$$$/ORX/Codec/Common/Audio_SampleRate_44100Hz=44.1 kHz";
inline constexpr const char kSampleRate48000[] =
    "$$$/ORX/Codec/Common/Audio_SampleRate_48Khz=48 kHz";
inline constexpr const char kSampleRate96000[] =
    "$$$/ORX/Codec/Common/Audio_SampleRate_96Khz=96 kHz";

// Target format names, for validation messages.
inline constexpr const char kFormatMPEG1[] = "$$$/ORX/Writer/MPEG/MPEG_VideoFormat_MPEG1=MPEG1";
inline constexpr const char kFormatVCD[] = "$$$/ORX/Writer/MPEG/MPEG_VideoFormat_VCD=MPEG1-VCD";
inline constexpr const char kFormatMPEG2[] = "$$$/ORX/Writer/MPEG/MPEG_VideoFormat_MPEG2=MPEG2";
inline constexpr const char kFormatSVCD[] = "$$$/ORX/Writer/MPEG/MPEG_VideoFormat_SVCD=MPEG2-SVCD";
inline constexpr const char kFormatDVD[] = "$$$/ORX/Writer/MPEG/MPEG_VideoFormat_DVD=MPEG2-DVD";
inline constexpr const char kFormatH264BluRay[] =
    "$$$/ORX/Writer/MPEG/MPEG_VideoFormat_H264_BD=H.264 Blu-ray";
inline constexpr const char kFormatMPEG2BluRay[] =
    "$$$/ORX/Writer/MPEG/MPEG_VideoFormat_MPG2_BD=MPEG2 Blu-ray";

// Encode log.
inline constexpr const char kLogAudioFormat[] =
    "$$$/ORX/PostEncodeCmd/LOG/Log_BW_Audio_Format=Audio Format: ^1";
inline constexpr const char kLogAudioFormatPCM[] =
    "$$$/ORX/PostEncodeCmd/LOG/Log_BW_Audio_Format_PCM=PCM";
inline constexpr const char kLogAudioCodec[] =
    "$$$/ORX/PostEncodeCmd/LOG/Log_PCM_Audio_Codec=Audio Codec: PCM Audio";
inline constexpr const char kLogAudioProperties[] =
    "$$$/ORX/PostEncodeCmd/LOG/Log_Audio_Codec_Props=Audio Properties:";
inline constexpr const char kLogSampleSize[] =
    "$$$/ORX/PostEncodeCmd/LOG/Log_Audio_Codec_SampleSize=Sample Size: ^1 bits";
inline constexpr const char kLogSampleRate[] =
    "$$$/ORX/PostEncodeCmd/LOG/Log_Audio_Codec_SampleRate=Sample Rate: ^1 Hz";
inline constexpr const char kLogChannel[] =
    "$$$/ORX/PostEncodeCmd/LOG/Log_Audio_Codec_Channel=Channel: ^1";
inline constexpr const char kLogChannelMono[] =
    "$$$/ORX/PostEncodeCmd/LOG/Log_Audio_Codec_Mode_Mono=Mono";
inline constexpr const char kLogChannelStereo[] =
    "$$$/ORX/PostEncodeCmd/LOG/Log_Audio_Codec_Mode_Stereo=Stereo";
inline constexpr const char kLogBitrate[] =
    "$$$/ORX/PostEncodeCmd/LOG/Log_Audio_Codec_Bitrate=Bitrate: ^1 Kbps";
inline constexpr const char kLogEncoderCreated[] =
    "$$$/ORX/PostEncodeCmd/LOG/Log_Audio_Encoder_Successfully_Created=Audio encoder successfully "
    "initialized.";
inline constexpr const char kLogEncodingStartsAt[] =
    "$$$/ORX/PostEncodeCmd/LOG/Log_Audio_Encoding_Starts_At=Audio encoding starts at: ^1.";
inline constexpr const char kLogBytesWritten[] =
    "$$$/ORX/PostEncodeCmd/LOG/Log_Audio_Encoding_Bytes_Written= ^1 : ^2 bytes audio sample "
    "encoded.";
inline constexpr const char kLogEncodingEndsAt[] =
    "$$$/ORX/PostEncodeCmd/LOG/Log_Audio_Encoding_Ends_At=Audio encoding ends at: ^1.";
inline constexpr const char kLogEncodingError[] =
    "$$$/ORX/PostEncodeCmd/LOG/Log_Audio_Encoding_Frames_Error=Audio encoding error after ^1 "
    "bytes.";
inline constexpr const char kLogEncoderCreationFailed[] =
    "$$$/ORX/PostEncodeCmd/LOG/Log_Audio_Encoder_Creation_Failed=Could not create audio encoder.";

// Error messages.
inline constexpr const char kErrorFileNotSpecified[] =
    "$$$/ORX/Writer/MPEG/MPEG_FILE_NOT_SPECIFIED=Codec operation cannot proceed without the "
    "filename.";
inline constexpr const char kErrorInvalidSampleRate[] =
    "$$$/ORX/Writer/MPEG/MPEG_INVALID_SAMPLE_RATE=Invalid Audio sample rate(^1) for the format ^2.";
inline constexpr const char kErrorInvalidSampleSize[] =
    "$$$/ORX/Writer/MPEG/MPEG_INVALID_SAMPLE_SIZE=Invalid Audio sample size(^1) for the format ^2.";
inline constexpr const char kErrorInvalidChannel[] =
    "$$$/ORX/Writer/MPEG/MPEG_INVALID_AUDIO_CHANNEL=Invalid Audio channel(^1) for the format ^2.";
inline constexpr const char kErrorCannotCreateFile[] =
    "$$$/ORX/Writer/MPEG/MPEG_CANNOT_CREATE_FILE=Cannot open \"^1\" file for writing. Please check "
    "the "
    "output filename and file permissions (if it already exists) and then try again.";

}  // namespace Corvel::Keys
